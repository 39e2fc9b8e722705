/*
 * Tests the shell core end to end on the headless desktop. It covers building an app from a
 * Builder and an AppContext, and routing page calls to the invoke handler or to plugins. It also
 * covers argument and message errors, the origin check deciding which pages may call, event
 * delivery and its reset on navigation, window close and exit, work from worker threads, and
 * managed state. Most tests start from isolated user folders and a RunningApp built from builder()
 * and context(). They drive it through the desktop's simulated pages, and answers come back as
 * JSON text with an ok flag.
 */
#include <gtest/gtest.h>

#include "platform/url/url.hpp"
#include "shell/core/access.hpp"
#include "shell/core/args.hpp"
#include "shell/core/core.hpp"
#include "shell/core/runtime.hpp"
#include "tests/support/running_app.hpp"

namespace {

using test_support::RunningApp;

// This is the origin the main window loads and the one classify_caller treats as local. Calling
// load_page with it starts a fresh page on the same origin.
constexpr const char* kFrontend = "https://app.example.test/";

// This is a plain state type registered through manage. It gives state lookups and the
// duplicate-manage check a type to key on.
struct Counter {
  int value = 0;
};

// The context has one window labelled main and titled Main, pointed at kFrontend. Tests needing
// more windows push further WindowConfig entries onto the copy they receive.
shell::AppContext context() {
  shell::AppContext ctx;
  ctx.config.identity = {"Test", "1.0.0", "test.shell.app"};
  shell::WindowConfig main;
  main.label = "main";
  main.title = "Main";
  ctx.config.windows.push_back(main);
  ctx.config.frontend_url = kFrontend;
  return ctx;
}

// A program with one command run in place and one run as a task.
shell::Builder builder() {
  shell::Builder b;
  b.manage<Counter>();
  // The handler returns true for the commands it handles and false otherwise. False leads to the
  // "Command ... not found" answer checked below.
  b.invoke_handler([](shell::Invoke&& call) {
    if (call.command() == "echo") {
      // echo answers in place. text() fails with the shell's invalid args message when the key is
      // missing or not a string, and that message becomes the rejection.
      auto text = call.args().text("text");
      text ? call.resolve_string(*text) : call.reject(text.error());
      return true;
    }
    if (call.command() == "bytes_back") {
      auto& rt = call.app().runtime();
      // The Invoke is moved into the task, so the handler returns true at once and the answer
      // comes later from a runtime thread.
      rt.spawn([call = std::move(call)]() mutable {
        // bytes accepts a JSON array of integers from 0 to 255. resolve_bytes sends the vector
        // back, and it is seen as the same number array.
        auto data = call.args().bytes("data");
        data ? call.resolve_bytes(std::move(*data)) : call.reject(data.error());
      });
      return true;
    }
    return false;
  });
  return b;
}

struct ShellApp : ::testing::Test {
  void SetUp() override { test_support::isolate_user_folders(); }
};

TEST_F(ShellApp, OpensTheConfiguredWindowAtTheFrontend) {
  RunningApp app(builder(), context());
  // build_error holds the reason when the app failed to start, so a failed assertion shows it.
  ASSERT_TRUE(app.running()) << app.build_error();
  auto main = app.desktop().window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->url, kFrontend);
  EXPECT_EQ(main->options.title, "Main");
}

TEST_F(ShellApp, RoutesCallsAndAnswersUnknownNames) {
  RunningApp app(builder(), context());
  auto echo = app.call("main", "echo", R"({"text":"hallo"})");
  EXPECT_TRUE(echo.ok);
  EXPECT_EQ(echo.json, "\"hallo\"");
  // Command names match exactly. A different case, a leading or trailing space, or a shortened
  // name all get the not-found text.
  for (const char* name : {"Echo", " echo", "echo ", "ech"}) {
    auto a = app.call("main", name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, std::string("\"Command ") + name + " not found\"");
  }
  auto bad = app.call("main", "echo", R"({"text":1})");
  EXPECT_EQ(bad.json, "\"invalid args `text` for command `echo`: invalid type: integer `1`, expected a string\"");
  // An unknown plugin name is answered the same way as an unknown plain command.
  auto unknown_plugin = app.call("main", "plugin:nothing|here");
  EXPECT_EQ(unknown_plugin.json, "\"Command plugin:nothing|here not found\"");
}

TEST_F(ShellApp, TaskCommandsAnswerFromTheRuntime) {
  RunningApp app(builder(), context());
  auto a = app.call("main", "bytes_back", R"({"data":[0,1,255]})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "[0,1,255]");
  // Large answers travel through the channel and arrive as the same array.
  std::string big = "{\"data\":[";
  // The body holds 400000 sevens. The echoed array is 400000 digits, 399999 commas and two
  // brackets, which makes 800001 characters, the 400000*2+1 checked below.
  for (int i = 0; i < 400000; ++i) big += i ? ",7" : "7";
  big += "]}";
  auto large = app.call("main", "bytes_back", big);
  ASSERT_TRUE(large.ok);
  EXPECT_EQ(large.json.size(), 400000u * 2 + 1);
  // Zero waiting bodies shows the page collected the large answer's channel body.
  EXPECT_EQ(app.desktop().channel_bodies_waiting(), 0u);

  // A large answer that its page never collects is dropped when the page goes.
  auto gone = app.desktop().invoke("main", "bytes_back", big);
  app.desktop().load_page("main", kFrontend);
  app.settle();
  app.settle();
  EXPECT_EQ(app.desktop().channel_bodies_waiting(), 0u);
}

TEST_F(ShellApp, RejectsBrokenMessagesWithAClearText) {
  RunningApp app(builder(), context());
  // Without an id nothing can be answered: the message is dropped with a Warn line.
  app.desktop().post_raw("main", "not json");
  // With an id, the failure can be answered. A message lacking cmd gives the "no command named"
  // text, and so does one whose cmd is a number, as tested below.
  auto no_command = test_support::wait(app.desktop().post_raw("main", 9001, R"({"id":9001,"args":{}})"));
  EXPECT_FALSE(no_command.ok);
  EXPECT_EQ(no_command.json, "\"invalid IPC message: no command named\"");
  // Truncated JSON gets the "invalid IPC message:" prefix followed by a parser text that the test
  // does not pin down.
  auto cut_short = test_support::wait(app.desktop().post_raw("main", 9002, R"({"id":9002,"cmd":"echo")"));
  EXPECT_FALSE(cut_short.ok);
  EXPECT_TRUE(cut_short.json.starts_with("\"invalid IPC message: ")) << cut_short.json;
  auto not_a_name = test_support::wait(app.desktop().post_raw("main", 9003, R"({"id":9003,"cmd":7})"));
  EXPECT_EQ(not_a_name.json, "\"invalid IPC message: no command named\"");
  // Normal calls still route after all the broken messages.
  auto after = app.call("main", "echo", R"({"text":"still here"})");
  EXPECT_EQ(after.json, "\"still here\"");
}

// Only the scheme, the host (case-insensitive) and the effective port are compared with the
// frontend; path, query and fragment are ignored. So https with an explicit 443 matches. Plain
// http, port 8443, a subdomain, the parent domain and a non-URL do not.
TEST_F(ShellApp, ClassifiesCallersByTheirPageOrigin) {
  auto frontend = platform::url::parse(kFrontend);
  struct Case {
    const char* url;
    bool local;
  } cases[] = {
      {"https://app.example.test/", true},
      {"https://app.example.test/any/path?q#h", true},
      {"https://APP.example.test:443/x", true},
      {"http://app.example.test/", false},
      {"https://app.example.test:8443/", false},
      {"https://sub.app.example.test/", false},
      {"https://example.test/", false},
      {"http://shell.localhost/", false},
      {"https://shell.localhost:8443/x", false},
      {"ftp://shell.localhost/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::classify_caller(c.url, &*frontend).local(), c.local) << c.url;
  // The local-protocol host counts only for pages the shell served itself.
  EXPECT_TRUE(shell::classify_caller("http://shell.localhost/", &*frontend, true).local());
  EXPECT_FALSE(shell::classify_caller("ftp://shell.localhost/", &*frontend, true).local());
}

TEST_F(ShellApp, RemotePagesReachNeitherOwnNorShellCommands) {
  RunningApp app(builder(), context());
  // Once the page is on another origin, every command is refused with the same ACL text. This
  // covers plugin commands too, and even an unknown name gets that text rather than not found.
  app.desktop().load_page("main", "https://elsewhere.test/");
  app.settle();
  EXPECT_EQ(app.call("main", "echo", R"({"text":"x"})").json, "\"Command echo not allowed by ACL\"");
  EXPECT_EQ(app.call("main", "plugin:event|emit", R"({"event":"x"})").json,
            "\"Command plugin:event|emit not allowed by ACL\"");
  EXPECT_EQ(app.call("main", "unknown").json, "\"Command unknown not allowed by ACL\"");
}

TEST_F(ShellApp, EventsReachListenersOfTheCurrentPageOnly) {
  RunningApp app(builder(), context());
  auto handle = app.app();
  // Waiting for listen makes sure the page's listener is registered before anything is emitted.
  ASSERT_TRUE(test_support::wait(app.desktop().listen("main", "area://thing")).ok);
  // Emitted from a worker thread: the payload is serialised there and delivered on the main thread.
  std::promise<void> emitted;
  handle.runtime().spawn([handle, &emitted] {
    (void)handle.emit("area://thing", R"({"n":1})");
    emitted.set_value();
  });
  emitted.get_future().wait();
  (void)handle.emit("area://other", "2");
  auto page_call = app.call("main", "plugin:event|emit", R"({"event":"area://thing","payload":[3]})");
  EXPECT_TRUE(page_call.ok);
  app.settle();
  auto events = app.desktop().events("main");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "area://thing");
  EXPECT_EQ(events[0].payload, R"({"n":1})");
  EXPECT_EQ(events[1].payload, "[3]");

  // A new page has no listeners, and answers for the old page's calls are dropped.
  app.desktop().load_page("main", kFrontend);
  app.settle();
  (void)handle.emit("area://thing", "4");
  app.settle();
  EXPECT_TRUE(app.desktop().events("main").empty());
  // Event names are validated. A space or "!" is refused with a text listing the allowed
  // characters.
  EXPECT_EQ(app.call("main", "plugin:event|listen", R"({"event":"bad name!","handler":1})").json,
            "\"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.\"");
}

TEST_F(ShellApp, WindowListenersMayPreventACloseAndTheLoopEndsWithItsCode) {
  auto b = builder();
  std::vector<std::string> seen;
  b.on_window_event([&seen](const shell::Window& window, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::CloseRequested) return;
    seen.push_back(window.label());
    event.prevent_close = seen.size() == 1;  // the first close is turned into nothing
  });
  auto ctx = context();
  shell::WindowConfig second;
  second.label = "second";
  ctx.config.windows.push_back(second);
  RunningApp app(std::move(b), std::move(ctx));
  // The first request is prevented by the listener and gives true. The second goes through and
  // gives false, after which the window is gone.
  EXPECT_TRUE(app.desktop().request_close("main").get());
  EXPECT_FALSE(app.desktop().request_close("main").get());
  EXPECT_EQ(seen, (std::vector<std::string>{"main", "main"}));
  // app().window is checked on the main thread, so the check runs through on_main and is waited
  // on.
  app.desktop().on_main([&] { EXPECT_FALSE(app.app().window("main")); }).wait();

  // emit_to reaches the named window's page only.
  ASSERT_TRUE(test_support::wait(app.desktop().listen("second", "area://x")).ok);
  // exit called from a worker ends the loop, and wait_exit returns the code that was passed, 7.
  app.app().runtime().spawn([handle = app.app()] { handle.exit(7); });
  EXPECT_EQ(app.wait_exit(), 7);
}

TEST_F(ShellApp, WindowActionsFromAWorkerGoByWayOfTheMainThread) {
  RunningApp app(builder(), context());
  std::promise<std::pair<bool, std::string>> seen;
  app.app().runtime().spawn([handle = app.app(), &seen] {
    auto main = handle.window("main");
    // From a worker, hide is handed to the main thread and still reports success. is_visible, a
    // query, instead fails with the text checked below.
    const bool hidden = main && main->hide().has_value();
    auto visible = main->is_visible();  // a query needs the main thread
    seen.set_value({hidden, visible ? std::string("answered") : visible.error()});
  });
  auto [hidden, query] = seen.get_future().get();
  EXPECT_TRUE(hidden);
  EXPECT_EQ(query, "window queries are answered on the main thread only");
  app.settle();
  // settle lets the queued hide run before the desktop's record of main is checked.
  EXPECT_FALSE(app.desktop().window("main")->visible);
  app.desktop().on_main([&] { EXPECT_EQ(app.app().window("main")->is_visible(), false); }).wait();
}

TEST_F(ShellApp, EmitToReachesOneWindow) {
  auto ctx = context();
  shell::WindowConfig second;
  second.label = "second";
  ctx.config.windows.push_back(second);
  RunningApp app(builder(), std::move(ctx));
  ASSERT_TRUE(app.desktop().wait_loaded("second"));
  ASSERT_TRUE(test_support::wait(app.desktop().listen("main", "area://x")).ok);
  ASSERT_TRUE(test_support::wait(app.desktop().listen("second", "area://x")).ok);
  // A plain string target names a window by label. The object form with kind Webview and a label
  // targets that webview, and an emit without a payload arrives as null.
  EXPECT_TRUE(app.call("main", "plugin:event|emit_to", R"({"target":"second","event":"area://x","payload":1})").ok);
  EXPECT_TRUE(
      app.call("main", "plugin:event|emit_to", R"({"target":{"kind":"Webview","label":"main"},"event":"area://x"})")
          .ok);
  // A label that is no text is refused, not read as some other text.
  for (const char* target : {R"("\ud800")", R"({"label":"\udc00"})", R"({"label":5})", "7"})
    EXPECT_EQ(
        app.call("main", "plugin:event|emit_to", std::string(R"({"event":"area://x","target":)") + target + "}").json,
        R"("invalid args `target` for command `plugin:event|emit_to`: expected a label")")
        << target;
  // The two accepted emit_to calls leave exactly one event in each window. None of the refused
  // targets delivered anything.
  app.settle();
  ASSERT_EQ(app.desktop().events("second").size(), 1u);
  EXPECT_EQ(app.desktop().events("second")[0].payload, "1");
  ASSERT_EQ(app.desktop().events("main").size(), 1u);
  EXPECT_EQ(app.desktop().events("main")[0].payload, "null");
}

TEST_F(ShellApp, StatesByTypeAndPluginsByName) {
  struct Named final : shell::Plugin {
    explicit Named(std::string tag) : tag_(std::move(tag)) {}
    std::string_view name() const override { return "same"; }
    bool invoke(std::string_view command, shell::Invoke& call) override {
      if (command != "tag") return false;
      call.resolve_string(tag_);
      return true;
    }
    std::string tag_;
  };
  auto b = builder();
  // Plugins are keyed by name, so the second plugin called same replaces the first, and tag
  // answers second.
  b.plugin(std::make_unique<Named>("first")).plugin(std::make_unique<Named>("second"));
  RunningApp app(std::move(b), context());
  EXPECT_EQ(app.call("main", "plugin:same|tag").json, "\"second\"");
  // manage on the running app returns false because builder() already manages Counter. state
  // returns null for a type that was never managed.
  EXPECT_FALSE(app.app().manage<Counter>());
  EXPECT_NE(app.app().state<Counter>(), nullptr);
  EXPECT_EQ(app.app().state<std::string>(), nullptr);
  // type_name gives the demangled name, with the anonymous namespace written as {anonymous}.
  EXPECT_EQ(shell::type_name<Counter>(), "{anonymous}::Counter");
}

TEST(ShellBuilder, SecondStateOfATypeStopsTheProgram) {
  // Managing one type twice on a Builder ends the process with this message. EXPECT_DEATH runs the
  // block in a child process and matches the text.
  EXPECT_DEATH(
      {
        shell::Builder b;
        b.manage<Counter>();
        b.manage<Counter>();
      },
      "state for type '\\{anonymous\\}::Counter' is already being managed");
}

TEST(ShellBuilder, FailingDesktopFailsTheBuild) {
  test_support::isolate_user_folders();
  auto backend = std::make_unique<shell::headless::HeadlessBackend>();
  // fail_next makes the backend's init fail with this text, and build returns that text as its
  // error instead of an app.
  backend->fail_next("init", "cannot open display");
  shell::Builder b = builder();
  b.backend(shell::headless::factory(std::move(backend)));
  auto app = b.build(context());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "cannot open display");

  // A Builder given no backend fails to build with a fixed message.
  auto without = builder().build(context());
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), "no backend: the program passes one to Builder::backend()");
}

// index.html maps to the frontend root itself. Other relative paths resolve against the base,
// including Index.html with a different case and ./index.html. Absolute URLs pass through
// unchanged.
TEST(WindowUrl, AppPathsResolveAgainstTheFrontend) {
  auto base = platform::url::parse("https://app.example.test/");
  EXPECT_EQ(shell::resolve_window_url(&*base, "index.html"), "https://app.example.test/");
  EXPECT_EQ(shell::resolve_window_url(&*base, "quick/"), "https://app.example.test/quick/");
  EXPECT_EQ(shell::resolve_window_url(&*base, "Index.html"), "https://app.example.test/Index.html");
  EXPECT_EQ(shell::resolve_window_url(&*base, "./index.html"), "https://app.example.test/index.html");
  EXPECT_EQ(shell::resolve_window_url(&*base, "https://other.test/a"), "https://other.test/a");
}

}  // namespace
