#pragma once
// A running instance that takes one later start's connection and reads it whole but never answers: it holds
// the instance's alive lock and listens on its socket in `folder`.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace test_support {

class SilentInstance {
 public:
  SilentInstance(const std::filesystem::path& folder, const std::string& identifier)
      : socket_path_(folder / (identifier + ".sock")) {
    alive_ = ::open((folder / (identifier + ".alive")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    locked_ = alive_ >= 0 && ::flock(alive_, LOCK_EX | LOCK_NB) == 0;
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path_.c_str(), sizeof addr.sun_path - 1);
    listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listener_, 4) == 0;
    if (!listening_) return;
    reader_ = std::thread([this] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      char buffer[4096];
      while (::recv(peer, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(peer);  // read everything, answered nothing
    });
  }
  ~SilentInstance() {
    done();
    ::close(listener_);
    ::close(alive_);
  }
  bool ready() const { return locked_ && listening_; }
  // Waits until the one connection was read and closed.
  void done() {
    if (reader_.joinable()) reader_.join();
  }
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  std::filesystem::path socket_path_;
  int alive_ = -1;
  int listener_ = -1;
  bool locked_ = false;
  bool listening_ = false;
  std::thread reader_;
};

}  // namespace test_support
