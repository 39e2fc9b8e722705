/*
 * Builds and runs one application on a thread of its own that serves as its main thread, with a
 * headless backend the test keeps a raw pointer to. The constructor returns only once the build
 * has finished and, if it succeeded, the "main" window has loaded. Page calls go to that backend
 * and are bounded by wait's time-out. The destructor asks a still-running app to quit and then
 * joins the thread, and the exit code arrives through a future set when the app is destroyed.
 */
#include "tests/support/running_app.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace test_support {

Answer wait(std::future<Answer> answer, std::chrono::milliseconds timeout) {
  // A time-out yields a failed Answer instead of blocking the test, so a hung command fails fast.
  if (answer.wait_for(timeout) != std::future_status::ready) return Answer{false, "\"<no answer>\""};
  return answer.get();
}

RunningApp::RunningApp(shell::Builder builder, shell::AppContext context) {
  auto backend = std::make_unique<shell::headless::HeadlessBackend>();
  backend_ = backend.get();
  builder.backend(shell::headless::factory(std::move(backend)));
  std::promise<void> built;
  auto built_future = built.get_future();
  std::promise<int> exit_promise;
  exit_ = exit_promise.get_future();
  // `built` is a local captured by reference, which is why the constructor must wait on
  // built_future before returning.
  thread_ = std::thread([&, builder = std::move(builder), context = std::move(context),
                         exit_promise = std::move(exit_promise)]() mutable {
    auto app = builder.build(std::move(context));
    if (!app) {
      build_error_ = app.error();
      built.set_value();
      exit_promise.set_value(-1);
      return;
    }
    handle_ = std::make_unique<shell::AppHandle>((*app)->handle());
    built.set_value();
    const int code = (*app)->run();
    // Destroying the app here, before the exit code is published, means wait_exit returns only
    // after teardown on the main thread.
    app->reset();
    exit_promise.set_value(code);
  });
  built_future.wait();
  // A failed build has no window, so the constructor only waits for the page to load after a
  // successful build.
  if (handle_) backend_->wait_loaded("main");
}

RunningApp::~RunningApp() {
  // Quit is sent only to an app that built and has not exited yet; a failed build's thread has
  // already returned, so the join below cannot hang.
  if (handle_ && exit_.valid() && exit_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    backend_->quit(0);
  thread_.join();
}

void RunningApp::settle() {
  // Waiting on an empty task posted behind earlier tasks proves those tasks ran first.
  backend_->on_main([] {}).wait();
}

int RunningApp::wait_exit() {
  // -2 means no exit within five seconds or the code was already taken, since get can run once. -1
  // means the build failed.
  if (!exit_.valid() || exit_.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return -2;
  return exit_.get();
}

Answer RunningApp::call(const std::string& label, const std::string& command, const std::string& args) {
  return wait(backend_->invoke(label, command, args));
}

Answer RunningApp::call_bytes(const std::string& label, const std::string& command, std::vector<std::uint8_t> bytes) {
  return wait(backend_->invoke_bytes(label, command, std::move(bytes)));
}

shell::AppContext one_window_context(std::string name, std::string identifier) {
  shell::AppContext ctx;
  ctx.config.identity = {std::move(name), "1.0.0", std::move(identifier)};
  ctx.config.windows.push_back(shell::WindowConfig{});
  ctx.config.frontend_url = "https://app.example.test/";
  return ctx;
}

// The variables are set for the whole process, so later builds resolve their folders under the new
// root.
std::filesystem::path isolate_user_folders() {
  char pattern[] = "/tmp/vorlix-test-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  std::filesystem::path root(dir);
  ::chmod(dir, 0700);
  ::setenv("XDG_RUNTIME_DIR", dir, 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  return root;
}

}  // namespace test_support
