#pragma once
// What the end-to-end tests need around the real program: a page server on loopback that also collects the
// reports pages post back, and the program as a child process with its output in files.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class PageServer {
 public:
  explicit PageServer(std::uint16_t port);  // 127.0.0.1
  ~PageServer();
  bool listening() const { return fd_ >= 0; }
  // Serves `html` at `path` ("/").
  void page(std::string path, std::string html);
  // The body the page posted to /report/<name>, waiting up to `timeout`.
  std::optional<std::string> report(const std::string& name, std::chrono::milliseconds timeout);

 private:
  void serve();
  void handle(int client);
  int fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> reports_;
  bool stopping_ = false;
};

class Program {
 public:
  // Starts `exe` with `args` and the environment `env` (NAME=value), output into files in `dir`.
  Program(const std::filesystem::path& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::filesystem::path& dir, const std::string& tag);
  ~Program();
  // The exit status (or -1 for a signal, -2 on time-out).
  int wait(std::chrono::milliseconds timeout);
  bool running();
  void stop();
  std::string out() const;
  std::string err() const;
  // Waits until the output holds `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_, err_;
};

std::string read_text(const std::filesystem::path& path);
// Runs a command line and gives its standard output.
std::string run(const std::string& command);
// The whole X screen as a PNG file, for a person to look at.
void screenshot(const std::filesystem::path& file);
// The colour on the screen at (x, y) as 0xRRGGBB, or nothing when the screen cannot be read there.
std::optional<std::uint32_t> screen_colour(int x, int y);

}  // namespace e2e
