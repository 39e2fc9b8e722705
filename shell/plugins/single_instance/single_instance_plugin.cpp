#include "shell/plugins/single_instance/single_instance_plugin.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/streambuf.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files/files.hpp"
#include "shell/core/log.hpp"
#include "shell/core/runtime.hpp"

namespace shell::plugins {
namespace {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;

constexpr std::size_t kMaxMessage = 16 << 20;

// A folder only this user can enter: the session's runtime folder, or one of our own under /tmp.
Result<std::filesystem::path> private_folder(const std::string& identifier) {
  auto owned_private = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
  };
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/' && owned_private(run))
    return std::filesystem::path(run);
  std::filesystem::path own = fmt::format("/tmp/{}-{}", identifier, ::geteuid());
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return fail(platform::files::os_error_text(errno));
  if (!owned_private(own)) return fail(fmt::format("{} is not a private folder of this user", own.string()));
  return own;
}

std::string message_text(const std::vector<std::string>& args, std::string cwd) {
  Json m;
  m["args"] = args;
  m["cwd"] = std::move(cwd);
  return m.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return "single-instance"; }

  Result<void> initialize(const AppHandle& app, const Json*) override {
    const std::string& id = app.config().identity.identifier;
    auto folder = private_folder(id);
    if (!folder) return fail(folder.error());
    const auto socket_path = *folder / (id + ".sock");
    const auto lock_path = *folder / (id + ".lock");
    if (socket_path.native().size() >= sizeof(sockaddr_un{}.sun_path)) return fail("socket path too long");

    // Starts that race each other decide one after the other.
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return fail(platform::files::os_error_text(errno));
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }

    if (hand_over(socket_path, app.args())) {
      ::close(lock);
      std::exit(0);
    }
    ::unlink(socket_path.c_str());  // a socket left behind by an instance that is gone
    try {
      acceptor_ = std::make_unique<local::acceptor>(app.runtime().context(), local::endpoint(socket_path.native()));
    } catch (const boost::system::system_error& e) {
      ::close(lock);
      return fail(e.what());
    }
    ::chmod(socket_path.c_str(), 0600);
    ::close(lock);
    app_ = std::make_unique<AppHandle>(app);
    accept();
    return {};
  }

 private:
  static bool hand_over(const std::filesystem::path& socket_path, const std::vector<std::string>& args) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !same_user(fd)) {
      ::close(fd);
      return false;
    }
    std::error_code ec;
    const std::string text = message_text(args, std::filesystem::current_path(ec).string());
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == text.size();
  }

  void accept() {
    acceptor_->async_accept([this](boost::system::error_code ec, local::socket peer) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) receive(std::move(peer));
      accept();
    });
  }

  void receive(local::socket peer) {
    if (!same_user(peer.native_handle())) {
      SHELL_WARN("shell", "ignored a second start of another user");
      return;
    }
    auto socket = std::make_shared<local::socket>(std::move(peer));
    auto buffer = std::make_shared<asio::streambuf>(kMaxMessage);
    asio::async_read(*socket, *buffer, [this, socket, buffer](boost::system::error_code ec, std::size_t) {
      if (ec && ec != asio::error::eof) return;
      const std::string text(asio::buffers_begin(buffer->data()), asio::buffers_end(buffer->data()));
      auto m = Json::parse(text, nullptr, false);
      if (m.is_discarded() || !m.is_object() || !m.contains("args") || !m["args"].is_array()) return;
      std::vector<std::string> args;
      for (const auto& a : m["args"])
        if (a.is_string()) args.push_back(a.get<std::string>());
      std::string cwd = m.value("cwd", std::string());
      app_->post_to_main([this, args = std::move(args), cwd = std::move(cwd)]() mutable {
        if (callback_) callback_(*app_, std::move(args), std::move(cwd));
      });
    });
  }

  SecondInstanceCallback callback_;
  std::unique_ptr<AppHandle> app_;
  std::unique_ptr<local::acceptor> acceptor_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback) {
  return std::make_unique<SingleInstancePlugin>(std::move(callback));
}

}  // namespace shell::plugins
