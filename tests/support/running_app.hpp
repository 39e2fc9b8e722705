#pragma once
// Runs an application on the headless backend in a thread of its own, which is its main thread, and lets a test
// act as pages and as the desktop.
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "shell/backends/headless/headless.hpp"
#include "shell/core/app.hpp"

namespace test_support {

using shell::headless::Answer;

class RunningApp {
 public:
  RunningApp(shell::Builder builder, shell::AppContext context);
  ~RunningApp();

  shell::headless::HeadlessBackend& desktop() { return *backend_; }
  const shell::AppHandle& app() const { return *handle_; }
  // The build's error when it did not come up.
  const std::string& build_error() const { return build_error_; }
  bool running() const { return handle_ != nullptr; }

  // A call from the page shown in `label`, answered within a few seconds or failed.
  Answer call(const std::string& label, const std::string& command, const std::string& args = "{}");
  Answer call_bytes(const std::string& label, const std::string& command, std::vector<std::uint8_t> bytes);
  // Waits until everything posted to the main thread so far has run.
  void settle();
  int wait_exit();

 private:
  shell::headless::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::AppHandle> handle_;
  std::string build_error_;
  std::thread thread_;
  std::future<int> exit_;
};

Answer wait(std::future<Answer> answer, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// An application with one window "main" showing the frontend "https://app.example.test/", whose pages are the
// application's own.
shell::AppContext one_window_context(std::string name, std::string identifier);

// A fresh private folder for the test process's application folders and runtime socket.
std::filesystem::path isolate_user_folders();

}  // namespace test_support
