// One running instance per user: later starts, well-formed or not, against the real socket in a private folder.
#include <gtest/gtest.h>

#include <poll.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/backends/headless/headless.hpp"
#include "shell/core/log.hpp"
#include "shell/plugins/single_instance/single_instance_plugin.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/silent_instance.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The socket is named after this id inside the private folder, see socket_path.
constexpr const char* kId = "test.single.instance";

// Same as the log test's context, plus a frontend URL.
shell::AppContext context() {
  shell::AppContext ctx;
  ctx.config.identity = {"Test", "1.0.0", kId};
  shell::WindowConfig main;
  main.label = "main";
  ctx.config.windows.push_back(main);
  ctx.config.frontend_url = "https://app.example.test/";
  return ctx;
}

// What the running instance heard, in order: the set-up hook, then each hand-over.
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
    changed.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return lines.size() >= n; });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// Log records the test can read.
struct Captured final : spdlog::sinks::base_sink<std::mutex> {
  std::vector<std::string> records;
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}
  bool holds(const std::string& text) { return count(text) > 0; }
  std::size_t count(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : records) n += r.find(text) != std::string::npos;
    return n;
  }
};

// The hand-over callback records "main|" or "no main|" depending on whether the main window
// exists, then each argument followed by "|", then the working folder. `heard` is captured by
// reference and must outlive the app.
shell::Builder builder(Heard& heard, std::vector<std::string> args = {"/usr/bin/test-app"}) {
  shell::Builder b;
  b.args(std::move(args));
  b.plugin(shell::plugins::single_instance_plugin(
      [&heard](const shell::AppHandle& app, std::vector<std::string> a, std::string cwd) {
        std::string line = app.window("main") ? "main|" : "no main|";
        for (const auto& x : a) line += x + "|";
        heard.add(line + cwd);
      }));
  b.setup([&heard](const shell::AppHandle&) {
    heard.add("setup");
    return shell::Result<void>{};
  });
  return b;
}

class SingleInstance : public ::testing::Test {
 protected:
  // Sinks and level are set before any app starts so the instance's info records are captured.
  void SetUp() override {
    root_ = test_support::isolate_user_folders();
    log_ = std::make_shared<Captured>();
    shell::log::set_sinks({log_});
    shell::log::set_level(spdlog::level::info);
  }
  void TearDown() override {
    shell::log::set_sinks({});
    fs::remove_all(root_);
  }
  // The path the running instance listens on, inside the private folder.
  fs::path socket_path() const { return root_ / (std::string(kId) + ".sock"); }

  // Uses EXPECT rather than ASSERT so a failed connect still returns the descriptor and the caller
  // goes on.
  int connect_raw() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path().c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    return fd;
  }
  // Sends `text` as a later start would and gives what the running instance answered before it closed.
  std::string send_raw(const std::string& text) const {
    const int fd = connect_raw();
    EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    ::shutdown(fd, SHUT_WR);
    std::string answer = read_until_closed(fd, 10s);
    ::close(fd);
    return answer;
  }
  // Collects bytes until the peer closes or recv fails. If nothing arrives before the deadline, it
  // returns what it has plus "<still open>", so a hang shows in the compared text.
  static std::string read_until_closed(int fd, std::chrono::milliseconds limit) {
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      // A non-positive remaining time or a poll timeout or error both end with the "<still open>"
      // marker.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return answer + "<still open>";
      char buffer[64];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return answer;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }

  fs::path root_;
  std::shared_ptr<Captured> log_;
};

// Each malformed message gets the connection closed with no answer and a log record naming the
// reason; a valid one afterwards is still answered "ok" and reaches the callback.
TEST_F(SingleInstance, MalformedHandOversAreDroppedAndTheInstanceGoesOn) {
  Heard heard;
  test_support::RunningApp app(builder(heard), context());
  ASSERT_TRUE(app.running()) << app.build_error();
  // Waits for the set-up hook's line so hand-overs come after set-up.
  ASSERT_TRUE(heard.wait_for(1));
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {R"({"args":[],"cwd":null})", "\"cwd\" is not a text"},
      {R"({"args":[]})", "\"cwd\" is not a text"},
      {R"({"args":"/x","cwd":"/"})", "\"args\" is not a list"},
      {R"({"args":["/x",7],"cwd":"/"})", "\"args\" holds something other than text"},
      {R"(["/x"])", "not a JSON object"},
      {"{\"args\":[\"/x\"],", "not a JSON object"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send_raw(c.text), "") << c.text;
    EXPECT_TRUE(log_->holds(std::string("dropped a malformed hand-over of a second start: ") + c.reason)) << c.text;
  }
  EXPECT_EQ(send_raw(R"({"args":["/usr/bin/test-app","a.vorlix"],"cwd":"/home/u"})"), "ok");
  ASSERT_TRUE(heard.wait_for(2));
  // The two malformed cases added nothing to what was heard.
  EXPECT_EQ(heard.snapshot(), (std::vector<std::string>{"setup", "main|/usr/bin/test-app|a.vorlix|/home/u"}));
}

// A client that stops half-way is cut off after the instance's time limit, well inside the 10 s
// read, and the instance still answers the next start.
TEST_F(SingleInstance, AClientThatSendsNothingCompleteIsClosed) {
  Heard heard;
  test_support::RunningApp app(builder(heard), context());
  ASSERT_TRUE(app.running()) << app.build_error();
  const int fd = connect_raw();
  ASSERT_EQ(::send(fd, "{\"args\":", 8, MSG_NOSIGNAL), 8);
  EXPECT_EQ(read_until_closed(fd, 10s), "");
  ::close(fd);
  EXPECT_TRUE(log_->holds("dropped a second start that sent nothing complete in time"));
  EXPECT_EQ(send_raw(R"({"args":["/usr/bin/test-app"],"cwd":"/"})"), "ok");
}

// Out of descriptors, the instance cannot accept: it tries again later instead of at once, and takes the waiting
// start when it can.
TEST_F(SingleInstance, AcceptFailuresBackOff) {
  Heard heard;
  test_support::RunningApp app(builder(heard), context());
  ASSERT_TRUE(app.running()) << app.build_error();
  ASSERT_TRUE(heard.wait_for(1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Scans /proc/self/fd for the highest open descriptor, because the limit is per process and
  // covers the instance's descriptors too.
  int highest = fd;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename()));
  rlimit before{};
  ::getrlimit(RLIMIT_NOFILE, &before);
  rlimit scarce = before;
  scarce.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &scarce), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path().c_str(), sizeof addr.sun_path - 1);
  std::vector<int> fillers;  // every descriptor left, taken
  for (int d; (d = ::dup(fd)) >= 0;) fillers.push_back(d);
  // connect can still succeed because the kernel queues it on the listening socket before any
  // accept.
  const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Gives the instance a second of failing accepts before descriptors are freed and the limit
  // restored.
  std::this_thread::sleep_for(1s);
  for (int d : fillers) ::close(d);
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_EQ(connected, 0);
  const std::size_t failures = log_->count("accepting a second start failed");
  EXPECT_GE(failures, 1u);
  EXPECT_LE(failures, 8u);  // 50 ms, doubling: a handful in one second, not a spinning core
  const std::string text = R"({"args":["/p","late.vorlix"],"cwd":"/"})";
  // Once descriptors are back, the queued connection is accepted and its hand-over answered "ok".
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(read_until_closed(fd, 10s), "ok");
  ::close(fd);
}

// Hand-overs that come while the first start is still being built run after its set-up hook, in order, with
// its window there.
TEST_F(SingleInstance, EarlyHandOversWaitForTheSetUpHookAndKeepTheirOrder) {
  Heard heard;
  auto desktop = std::make_unique<shell::headless::HeadlessBackend>();
  // Kept because ownership of the backend moves into the factory; it is used to quit the run
  // later.
  auto* backend = desktop.get();
  auto b = builder(heard);
  b.backend(shell::headless::factory(std::move(desktop)));
  auto app = b.build(context());
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(send_raw(R"({"args":["/p","first.vorlix"],"cwd":"/one"})"), "ok");
  EXPECT_EQ(send_raw(R"({"args":["/p","second.vorlix"],"cwd":"/two"})"), "ok");
  auto code = std::async(std::launch::async, [&] { return (*app)->run(); });
  // Three lines: "setup" and both hand-overs.
  EXPECT_TRUE(heard.wait_for(3));
  // Ends run() from the test thread, so the async result is the exit code 0.
  backend->quit(0);
  EXPECT_EQ(code.get(), 0);
  EXPECT_EQ(heard.snapshot(),
            (std::vector<std::string>{"setup", "main|/p|first.vorlix|/one", "main|/p|second.vorlix|/two"}));
}

// A later start never makes a desktop: its backend factory is not called.
TEST_F(SingleInstance, ALaterStartHandsOverBeforeTheDesktopAndEndsWithZero) {
  // Starts a first instance, then builds a second start with its own arguments against the same
  // id.
  Heard heard;
  test_support::RunningApp first(builder(heard), context());
  ASSERT_TRUE(first.running()) << first.build_error();
  ASSERT_TRUE(heard.wait_for(1));

  Heard unused;
  bool made = false;
  auto second = builder(unused, {"/usr/bin/test-app", "--minimized", "b.vorlix"});
  // The factory only flags being called; it must stay unflagged because the second start hands
  // over during build.
  second.backend([&made]() -> std::unique_ptr<shell::Backend> {
    made = true;
    return std::make_unique<shell::headless::HeadlessBackend>();
  });
  auto app = second.build(context());
  ASSERT_TRUE(app) << app.error();
  EXPECT_FALSE(made);
  // No window exists in the second start.
  EXPECT_FALSE((*app)->handle().window("main"));
  EXPECT_EQ((*app)->run(), 0);
  // Destroys the second app before checking, so only the first instance's callback could have
  // added a line.
  app->reset();
  ASSERT_TRUE(heard.wait_for(2));
  // The working folder sent is the second start's current folder.
  EXPECT_EQ(heard.snapshot().at(1), "main|/usr/bin/test-app|--minimized|b.vorlix|" + fs::current_path().string());
  EXPECT_TRUE(unused.snapshot().empty());
  // The later start leaves the running instance's socket in place.
  EXPECT_TRUE(fs::exists(socket_path()));
}

// A running instance that takes the connection but never the arguments: the later start fails with the reason
// and leaves the running instance's socket alone.
TEST_F(SingleInstance, AHandOverThatFailsEndsTheLaterStartAndKeepsTheSocket) {
  // Stands in for a running instance that takes the connection and then closes it without the
  // arguments.
  test_support::SilentInstance silent(root_, kId);
  ASSERT_TRUE(silent.ready());

  Heard heard;
  auto b = builder(heard);
  b.backend(shell::headless::make_backend);
  auto app = b.build(context());
  // Called only after build has returned.
  silent.done();
  ASSERT_FALSE(app);
  // The whole build fails with the hand-over's reason.
  EXPECT_EQ(app.error(),
            "plugin single-instance failed to initialize: another instance is running but did not take this start's "
            "arguments: it closed the connection without taking them");
  struct stat st {};
  EXPECT_EQ(::stat(socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The failing start never ran its set-up hook or any hand-over.
  EXPECT_TRUE(heard.snapshot().empty());
}

}  // namespace
