// The page features of the real program on an Xvfb of each test's own, called from a page through the real bridge
// and checked against the desktop: the window system, the clipboard of another client, a notification service on a
// session bus of the test's own, and files dragged over XDND by another program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/harness.hpp"
#include "tests/support/e2e_fixture.hpp"
#include "tests/support/notification_server.hpp"

// posix_spawnp below hands this environment to Xvfb unchanged.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// The page runs `body` once loaded, with S (the bridge), call(name, args) that settles to {ok, v} or {ok, e},
// and post(name, value) that reports to the test.
std::string page(const std::string& body) {
  // The body runs inside the async load handler's try block, so a thrown error is posted as the
  // "error" report, which report() looks for before every other report.
  return R"html(<!doctype html><meta charset="utf-8"><title>e2e</title><script>
const post = (name, value) => fetch("/report/" + name, {method: "POST", body: JSON.stringify(value)});
window.addEventListener("load", async () => {
  const S = window.__SHELL__;
  const call = (name, args) => S.invoke(name, args).then(v => ({ok: true, v}), e => ({ok: false, e}));
  try {
)html" + body +
         R"html(
  } catch (error) { post("error", String(error)); }
});
</script><p>features</p>)html";
}

// An X server of each test's own, so that other tests' windows, pointer moves and clipboard owners cannot come
// between a request and what the test reads back. Local clients may connect to it; it lives as long as the object.
class OwnDisplay {
 public:
  // Xvfb picks a free display and, through -displayfd, writes its number and a newline into the
  // pipe. Any failure along the way leaves name_ empty, which SetUp turns into a failed assertion.
  OwnDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child closes the read end, so the parent's read end holds the only copy; stderr goes to
    // /dev/null to keep the server's messages out of the test output.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // On a failed spawn, pid_ becomes -1, so the read loop below is skipped and the destructor
    // kills nothing.
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    // If Xvfb writes "3\n", the loop collects "3" and the name becomes ":3". If nothing comes
    // before end of file, the name stays empty.
    if (!number.empty()) name_ = ":" + number;
  }
  // Only a spawned server is stopped; waitpid reaps it, so no zombie is left between tests.
  ~OwnDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Each test gets its own Xvfb, then starts the program with a page built from a script body, and
// reads the posted reports back through the page server.
class PageFeatures : public test_support::E2eFixture {
 protected:
  // display_ is filled in SetUp from this fixture's own Xvfb, not taken from the base fixture.
  PageFeatures() : E2eFixture("vorlix-features", VORLIX_E2E_PORT) { needs_display_ = false; }
  // The display must exist before the base SetUp runs. A failed ASSERT returns from SetUp early,
  // so the base never sets up without a display.
  void SetUp() override {
    own_display_ = std::make_unique<OwnDisplay>();
    ASSERT_FALSE(own_display_->name().empty()) << "Xvfb did not start";
    display_ = own_display_->name();
    E2eFixture::SetUp();
  }
  // The program is stopped first, while its display still runs; own_display_ goes away later, with
  // the fixture.
  void TearDown() override {
    program_.reset();
    E2eFixture::TearDown();
  }

  // The page is served at "/" before the program starts, so its first load already gets it.
  // NO_AT_BRIDGE=1 is put in front of the test's own variables.
  void start(const std::string& body, std::vector<std::string> extra_env = {}) {
    server_->page("/", page(body));
    extra_env.insert(extra_env.begin(), "NO_AT_BRIDGE=1");
    program_ = std::make_unique<e2e::Program>(VORLIX_E2E_PROGRAM, std::vector<std::string>{}, env(display_, extra_env),
                                              root_, "program");
  }
  // A page error is recorded as a failure without stopping the test. A missing report returns
  // null, so each caller's is_object or equality check fails with the program's output already
  // logged.
  Json report(const std::string& name, std::chrono::milliseconds timeout = 30s) {
    if (auto error = server_->report("error", 0ms)) ADD_FAILURE() << "page error: " << *error;
    auto text = server_->report(name, timeout);
    if (!text) {
      ADD_FAILURE() << "no report " << name << "\n" << program_->out() << program_->err();
      return nullptr;
    }
    return Json::parse(*text);
  }
  // A command line run against the program's display.
  std::string x(const std::string& command) const { return e2e::run("DISPLAY=" + display_ + " " + command); }
  // Polls up to 100 times, 50 ms apart (about 5 s), for a visible window titled exactly "Vorlix",
  // and returns the first id that xdotool lists.
  std::string main_window() const {
    for (int i = 0; i < 100; ++i) {
      auto ids = x("xdotool search --onlyvisible --name '^Vorlix$' 2>/dev/null");
      if (!ids.empty()) return ids.substr(0, ids.find('\n'));
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  std::unique_ptr<OwnDisplay> own_display_;  // outlives the program, which TearDown stops first
  std::string display_;
  std::unique_ptr<e2e::Program> program_;
};

TEST_F(PageFeatures, AppAnswersForThisProgramAndPassesOnRunEvents) {
  start(R"js(
    const r = {};
    for (const c of ["name", "identifier", "version", "shell_version", "bundle_type", "supports_multiple_windows"])
      r[c] = await call("plugin:app|" + c);
    await S.listen("app://run-event", e => post("run-event", e.payload));
    r.listener = await call("plugin:app|register_listener", {event: "windowResized"});
    post("answers", r);
  )js");
  // ASSERT_TRUE below stops the test on a null from report(), before any field is read.
  const Json r = report("answers");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["name"]["v"], "Vorlix");
  EXPECT_EQ(r["identifier"]["v"], "de.vorlix.companion");
  EXPECT_EQ(r["version"]["v"], "0.6.0");
  EXPECT_TRUE(r["shell_version"]["ok"]);
  EXPECT_EQ(r["bundle_type"]["v"], "build");
  EXPECT_EQ(r["supports_multiple_windows"]["v"], true);
  ASSERT_TRUE(r["listener"]["ok"]) << r["listener"];

  // The window system resizes the window: the page hears of it as a run event.
  const std::string id = main_window();
  ASSERT_FALSE(id.empty());
  // The resize comes from outside the program, through the X server, so the run event shows that
  // the program passes window system events on to the page.
  x("xdotool windowsize " + id + " 900 700");
  EXPECT_EQ(report("run-event", 10s), Json::parse(R"({"event":"windowResized","label":"main"})"));
  EXPECT_NE(x("xwininfo -id " + id).find("Width: 900"), std::string::npos);
}

TEST_F(PageFeatures, PathResolvesThisUsersFoldersAndWorksOutPathTexts) {
  // The page's documents request is expected to come back under the home folder with this name, so
  // the program must read this file from the test's config folder.
  fs::create_directories(root_ / "config");
  std::ofstream(root_ / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  start(R"js(
    post("answers", {
      logs: await call("plugin:path|resolve_directory", {directory: 15, path: "logs"}),
      home: await call("plugin:path|resolve_directory", {directory: 21}),
      documents: await call("plugin:path|resolve_directory", {directory: 6}),
      join: await call("plugin:path|join", {paths: ["/a", "b", "../c.txt"]}),
      ext: await call("plugin:path|extname", {path: "/a/c.txt"}),
      bad: await call("plugin:path|resolve_directory", {directory: 15, path: "../.."}),
    });
  )js");
  const Json r = report("answers");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["logs"]["v"], (root_ / "data" / "de.vorlix.companion" / "logs").string());
  EXPECT_EQ(r["home"]["v"], (root_ / "home").string());
  EXPECT_EQ(r["documents"]["v"], (root_ / "home" / "Dokumente").string());
  // The parts join to "/a/b/../c.txt", and normalizing that gives "/a/c.txt".
  EXPECT_EQ(r["join"]["v"], "/a/c.txt");
  EXPECT_EQ(r["ext"]["v"], ".txt");
  // A relative path that climbs out of the resolved folder is refused with an argument error; it
  // is not resolved.
  EXPECT_EQ(r["bad"]["e"],
            "invalid args `path` for command `plugin:path|resolve_directory`: the path leaves the folder");
}

TEST_F(PageFeatures, OsAnswersForThisSystemAndKeepsTheHostnameBack) {
  start(R"js(
    const r = {};
    for (const c of ["platform", "family", "os_type", "arch", "exe_extension", "locale", "version", "hostname"])
      r[c] = await call("plugin:os|" + c);
    post("answers", r);
  )js",
        {"LANG=de_DE.UTF-8"});
  const Json r = report("answers");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["platform"]["v"], "linux");
  EXPECT_EQ(r["family"]["v"], "unix");
  EXPECT_EQ(r["os_type"]["v"], "linux");
  const std::string machine = e2e::run("uname -m");
  EXPECT_EQ(r["arch"]["v"], machine.substr(0, machine.find('\n')));
  EXPECT_EQ(r["exe_extension"]["v"], "");
  // "de_DE.UTF-8" becomes "de-DE": the underscore turns into a hyphen and the encoding is dropped.
  EXPECT_EQ(r["locale"]["v"], "de-DE");
  const std::string release = e2e::read_text("/etc/os-release");
  // The search text is 13 characters, counting the newline and the opening quote, so at + 13 is
  // the value's first character. For "\nVERSION_ID=\"12\"" the substring is "12". The check is
  // skipped if no such quoted line follows a newline.
  if (auto at = release.find("\nVERSION_ID=\""); at != std::string::npos) {
    EXPECT_EQ(r["version"]["v"], release.substr(at + 13, release.find('"', at + 13) - at - 13));
  }
  // The program answers the other os commands, but the hostname is kept back by the access list.
  EXPECT_EQ(r["hostname"]["e"], "Command plugin:os|hostname not allowed by ACL");
}

TEST_F(PageFeatures, NotificationsReachTheSessionBusServiceAndClicksComeBack) {
  // A session bus of the test's own, with a notification server on it that records what it is
  // shown and can send actions back.
  test_support::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  test_support::NotificationServer service(bus.address());
  ASSERT_TRUE(service.ready());
  start(R"js(
    const r = {};
    r.granted = await call("plugin:notification|request_permission");
    await S.listen("notification://click", e => post("click", e.payload));
    r.listener = await call("plugin:notification|register_listener", {event: "click"});
    r.id = await call("plugin:notification|notify", {options: {title: "Vorlix", body: "Zeit für eine Pause", icon: "dialog-information"}});
    r.active = await call("plugin:notification|get_active");
    post("answers", r);
  )js",
        {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  const Json r = report("answers");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["granted"]["v"], "granted");
  // The first notification on this server gets id 1, and the page and the active list both expect
  // that id.
  EXPECT_EQ(r["id"]["v"], 1);
  EXPECT_EQ(r["active"]["v"], Json::parse(R"([{"id":1,"title":"Vorlix","body":"Zeit für eine Pause"}])"));
  // The page's answer can arrive before the server has handled the call, so the test waits for one
  // message to be received.
  ASSERT_TRUE(service.wait_received(1));
  const auto shown = service.received()[0];
  EXPECT_EQ(shown.app_name, "Vorlix");
  EXPECT_EQ(shown.summary, "Vorlix");
  EXPECT_EQ(shown.body, "Zeit für eine Pause");
  EXPECT_EQ(shown.icon, "dialog-information");
  // Sending the "default" action for the shown id should reach the page as a click event that
  // carries the same id.
  service.invoke_action(shown.id, "default");
  EXPECT_EQ(report("click", 10s), Json::parse(R"({"id":1})"));
}

TEST_F(PageFeatures, TextWrittenToTheClipboardIsReadByAnotherClient) {
  start(R"js(
    post("answers", {
      written: await call("plugin:clipboard-manager|write_text", {text: "Grüße aus Vorlix ✓"}),
      notGranted: await call("plugin:clipboard-manager|read_text"),
    });
  )js");
  const Json r = report("answers");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["written"], Json::parse(R"({"ok":true,"v":null})"));
  EXPECT_EQ(r["notGranted"]["e"], "Command plugin:clipboard-manager|read_text not allowed by ACL");
  // xclip is a separate X client, so reading the text back shows that the program owns the
  // selection on this display. timeout keeps a missing owner from stalling the test.
  EXPECT_EQ(x("timeout 5 xclip -o -selection clipboard"), "Grüße aus Vorlix ✓");
}

TEST_F(PageFeatures, HttpRequestsAreRefusedWithTheAddressWhileNoScopeAdmitsOne) {
  // location.origin + "/" in the page is this address, so the refusal must name exactly the URL
  // that was asked for.
  const std::string own = "http://127.0.0.1:" + std::to_string(VORLIX_E2E_PORT) + "/";
  start(R"js(
    post("answers", {
      own: await call("plugin:http|fetch", {clientConfig: {method: "GET", url: location.origin + "/"}}),
      bad: await call("plugin:http|fetch", {clientConfig: {url: 42}}),
      send: await call("plugin:http|fetch_send", {rid: 1}),
    });
  )js");
  const Json r = report("answers");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["own"]["e"], "url not allowed on the configured scope: " + own);
  EXPECT_EQ(r["bad"]["e"], "invalid args `clientConfig` for command `plugin:http|fetch`: \"url\" must be a string");
  // No request was ever made, so id 1 does not exist.
  EXPECT_EQ(r["send"]["e"], "no request with the id 1");
}

// note.txt and folder are dropped; beside.txt sits in the same folder but is not dropped. The fs
// reads should reach the dropped file and anything under the dropped folder, and nothing else.
TEST_F(PageFeatures, FilesDraggedOntoTheWindowReachThePageAndOnlyThemTheFsCommands) {
  const auto outside = root_ / "outside";
  fs::create_directories(outside / "folder" / "sub");
  std::ofstream(outside / "note.txt") << "notiz";
  std::ofstream(outside / "folder" / "sub" / "deep.txt") << "tief";
  std::ofstream(outside / "beside.txt") << "daneben";
  start(R"js(
    const seen = [];
    for (const name of ["enter", "over", "leave"]) await S.listen("drag://" + name, e => seen.push(name));
    await S.listen("drag://drop", async e => {
      const [file, folder] = e.payload.paths;
      post("drop", {
        seen: [...new Set(seen)],
        payload: e.payload,
        file: await call("plugin:fs|read_text_file", {path: file}),
        deep: await call("plugin:fs|read_text_file", {path: folder + "/sub/deep.txt"}),
        beside: await call("plugin:fs|read_text_file", {path: file.replace("note.txt", "beside.txt")}),
        page: location.href,
      });
    });
    post("listening", true);
  )js");
  // The drag starts only after every listener is registered, so no enter or over event is missed.
  ASSERT_EQ(report("listening"), true);
  const std::string id = main_window();
  ASSERT_FALSE(id.empty());
  // With the window at the screen's corner, the pointer coordinates below can be chosen to land
  // inside or outside it.
  x("xdotool windowmove " + id + " 0 0");

  // The drag source sits beside the window; the pointer takes the files from it into the window.
  const std::vector<std::string> env = {"DISPLAY=" + display_, "PATH=/usr/bin:/bin", "NO_AT_BRIDGE=1",
                                        "HOME=" + (root_ / "home").string()};
  // The source is placed by these arguments, and the press at 1550 950 is expected to land on it.
  // Its "ready" line is awaited before the pointer moves.
  e2e::Program source(VORLIX_E2E_DRAG_FILES,
                      {"1500", "900", (outside / "note.txt").string(), (outside / "folder").string()}, env, root_,
                      "drag");
  ASSERT_TRUE(source.wait_for_output("ready", 10s)) << source.err();
  x("xdotool mousemove 1550 950 mousedown 1");
  for (int step = 1; step <= 12; ++step) {
    // Twelve steps of -75 and -45 move the pointer from 1550 950 to 650 410, in 60 ms pauses so
    // that the drag protocol sees each move.
    const int px = 1550 - step * 75, py = 950 - step * 45;
    x("xdotool mousemove " + std::to_string(px) + " " + std::to_string(py));
    std::this_thread::sleep_for(60ms);
  }
  // Out of the window and back in before the drop: a leave, then a second enter.
  for (const char* at : {"700 450", "1400 850", "1450 880", "900 500", "640 400"}) {
    x(std::string("xdotool mousemove ") + at);
    std::this_thread::sleep_for(150ms);
  }
  x("xdotool mouseup 1");

  const Json r = report("drop", 15s);
  ASSERT_TRUE(r.is_object()) << source.out() << source.err();
  // Paths arrive in the order the source offered them, which the page relies on when it splits
  // them into file and folder.
  EXPECT_EQ(r["payload"]["paths"], Json({(outside / "note.txt").string(), (outside / "folder").string()}));
  EXPECT_TRUE(r["payload"]["position"]["x"].is_number());
  // The page removes repeated names but keeps the order of first arrival, so repeated over events
  // and the second enter collapse to these three.
  EXPECT_EQ(r["seen"], Json({"enter", "over", "leave"}));
  EXPECT_EQ(r["file"], Json::parse(R"({"ok":true,"v":"notiz"})"));
  EXPECT_EQ(r["deep"], Json::parse(R"({"ok":true,"v":"tief"})"));
  EXPECT_EQ(r["beside"]["e"], "forbidden path: " + (outside / "beside.txt").string());
  // The drop did not navigate the web view away from the served page.
  EXPECT_EQ(r["page"], "http://127.0.0.1:" + std::to_string(VORLIX_E2E_PORT) + "/");
}

}  // namespace

// A window manager frames and places the window, the test moves it and the pointer; the page's answers are held
// against xwininfo, xprop, xdotool and the Xvfb screen.
TEST_F(PageFeatures, WindowAndWebviewAnswersMatchTheWindowSystem) {
  // The desktop prefers dark: GTK reads it from the user's settings when no settings daemon runs.
  fs::create_directories(root_ / "config" / "gtk-3.0");
  // GTK reads this file through XDG_CONFIG_HOME at root_/config, and the theme answer below must
  // then be "dark".
  std::ofstream(root_ / "config" / "gtk-3.0" / "settings.ini")
      << "[Settings]\ngtk-application-prefer-dark-theme=true\n";
  // A window manager is needed for frames, _NET_FRAME_EXTENTS, maximize and minimize; the loop
  // below waits up to about 5 s for it to announce itself on the root window.
  e2e::Program wm("/usr/bin/openbox", {"--sm-disable"},
                  {"DISPLAY=" + display_, "HOME=" + (root_ / "home").string(),
                   "XDG_CONFIG_HOME=" + (root_ / "config").string(), "PATH=/usr/bin:/bin"},
                  root_, "wm");
  for (int i = 0; i < 100 && x("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  // The page polls /go every 50 ms and only queries once the test serves it, after the resize and
  // pointer move are done. A second wait on /go2 holds the minimized check until the test has
  // minimized the window.
  start(R"js(
    const pause = () => new Promise(done => setTimeout(done, 50));
    while (!(await fetch("/go").then(r => r.ok, () => false))) await pause();
    const r = {};
    for (const c of ["title", "is_visible", "is_focused", "is_minimized", "is_maximized", "is_fullscreen",
                     "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_enabled",
                     "is_always_on_top", "inner_position", "outer_position", "inner_size", "outer_size",
                     "scale_factor", "theme", "current_monitor", "primary_monitor", "available_monitors",
                     "cursor_position", "get_all_windows", "activity_name"])
      r[c] = await call("plugin:window|" + c);
    r.mainByLabel = await call("plugin:window|inner_size", {label: "main"});
    r.nowhere = await call("plugin:window|title", {label: "nowhere"});
    r.atPoint = await call("plugin:window|monitor_from_point", {x: 1919, y: 0});
    r.offScreen = await call("plugin:window|monitor_from_point", {x: 1920, y: 0});
    r.webviews = await call("plugin:webview|get_all_webviews");
    r.webviewPosition = await call("plugin:webview|webview_position");
    r.webviewSize = await call("plugin:webview|webview_size");
    r.setTitle = await call("plugin:window|set_title", {value: "x"});
    // A menu bar above the web view moves it down inside the window.
    const item = await call("plugin:menu|new", {kind: "MenuItem", id: "file", text: "Datei"});
    const bar = await call("plugin:menu|new", {kind: "Menu", items: [item.v.rid]});
    r.menuBar = await call("plugin:menu|set_as_window_menu", {rid: bar.v});
    for (let i = 0; i < 100 && (await call("plugin:webview|webview_position")).v.y === 0; ++i) await pause();
    r.underBar = {position: await call("plugin:webview|webview_position"),
                  size: await call("plugin:webview|webview_size"), inner: await call("plugin:window|inner_size")};
    // The inspector opens inside the web view, below the page, which keeps the rest.
    const before = window.innerHeight;
    r.devtools = await call("plugin:webview|internal_toggle_devtools");
    for (let i = 0; i < 100 && window.innerHeight === before; ++i) await pause();
    r.pageHeights = [before, window.innerHeight];
    await call("plugin:webview|internal_toggle_devtools");
    for (let i = 0; i < 100 && window.innerHeight !== before; ++i) await pause();
    r.pageHeights.push(window.innerHeight);
    r.toggle = await call("plugin:window|internal_toggle_maximize");
    for (let i = 0; i < 100 && !(await call("plugin:window|is_maximized")).v; ++i) await pause();
    r.maximized = await call("plugin:window|inner_size");
    post("answers", r);
    while (!(await fetch("/go2").then(r => r.ok, () => false))) await pause();
    post("minimized", {minimized: await call("plugin:window|is_minimized"),
                       visible: await call("plugin:window|is_visible")});
  )js");
  const std::string id = main_window();
  ASSERT_FALSE(id.empty());
  // The window manager sets the frame extents once it has framed the window, and the outer
  // geometry checks depend on them.
  for (int i = 0; i < 100 && x("xprop -id " + id + " _NET_FRAME_EXTENTS").find(" = ") == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  // One xdotool call sets the inner size to 1000 by 720 and puts the pointer at 321 234, the
  // values the cursor checks expect.
  x("xdotool windowsize " + id + " 1000 720 mousemove 321 234");
  std::string geometry;
  for (int i = 0; i < 100 && geometry.find("Width: 1000") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    geometry = x("xwininfo -id " + id);
  }
  // The frame, as the window manager states it: left, right, top, bottom.
  const std::string extents = x("xprop -id " + id + " _NET_FRAME_EXTENTS");
  // /go is served only after the geometry has settled, so every answer describes the same state as
  // the xwininfo text read above.
  server_->page("/go", "go");
  const Json r = report("answers");
  ASSERT_TRUE(r.is_object());

  // Finds "name:" and parses the number after it; stoi skips the space, so "Width: 1000" gives
  // 1000. A missing label gives -1, which fails any comparison.
  auto field = [](const std::string& text, const std::string& name) {
    const auto at = text.find(name + ":");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + name.size() + 1));
  };
  const int left = field(geometry, "Absolute upper-left X");
  const int top = field(geometry, "Absolute upper-left Y");
  const int width = field(geometry, "Width");
  const int height = field(geometry, "Height");
  EXPECT_EQ(width, 1000) << geometry;
  EXPECT_EQ(r["inner_position"]["v"], Json({{"x", left}, {"y", top}}));
  EXPECT_EQ(r["inner_size"]["v"], Json({{"width", width}, {"height", height}}));
  EXPECT_EQ(r["mainByLabel"]["v"], r["inner_size"]["v"]);
  int l = 0, rt = 0, t = 0, b = 0;
  // _NET_FRAME_EXTENTS reads "= left, right, top, bottom"; all four must parse.
  ASSERT_EQ(std::sscanf(extents.c_str() + extents.find(" = "), " = %d, %d, %d, %d", &l, &rt, &t, &b), 4) << extents;
  EXPECT_GT(t, 0) << extents;
  // The outer position is the inner corner minus the left and top frame. For an inner corner at
  // 101 126 with extents 1, 1, 25, 1, the outer corner is 100 101 and the outer width is 1002.
  EXPECT_EQ(r["outer_position"]["v"], Json({{"x", left - l}, {"y", top - t}}));
  EXPECT_EQ(r["outer_size"]["v"], Json({{"width", width + l + rt}, {"height", height + t + b}}));
  // Without a menu bar, the web view covers the whole inner area from its corner.
  EXPECT_EQ(r["webviewPosition"]["v"], Json({{"x", 0}, {"y", 0}}));
  EXPECT_EQ(r["webviewSize"]["v"], r["inner_size"]["v"]);
  EXPECT_EQ(r["scale_factor"]["v"], 1);

  const std::string root = x("xwininfo -root");
  const Json screen = {{"width", field(root, "Width")}, {"height", field(root, "Height")}};
  EXPECT_EQ(screen, Json({{"width", 1920}, {"height", 1080}}));
  const Json& monitor = r["current_monitor"]["v"];
  EXPECT_EQ(monitor["position"], Json({{"x", 0}, {"y", 0}}));
  EXPECT_EQ(monitor["size"], screen);
  EXPECT_EQ(monitor["scaleFactor"], 1);
  EXPECT_EQ(monitor["workArea"]["size"], screen);  // no panels
  EXPECT_EQ(r["primary_monitor"]["v"], monitor);
  EXPECT_EQ(r["available_monitors"]["v"], Json::array({monitor}));
  // 1919 is the last column of the 1920-wide screen; one column further, at 1920, lies on no
  // monitor and gives null.
  EXPECT_EQ(r["atPoint"]["v"], monitor);
  EXPECT_EQ(r["offScreen"]["v"], nullptr);

  const std::string mouse = x("xdotool getmouselocation");
  EXPECT_EQ(r["cursor_position"]["v"], Json({{"x", field(mouse, "x")}, {"y", field(mouse, "y")}})) << mouse;
  EXPECT_EQ(r["cursor_position"]["v"], Json({{"x", 321}, {"y", 234}}));

  EXPECT_EQ(r["title"]["v"], "Vorlix");
  const std::string active = x("xdotool getactivewindow");
  // An empty answer from xdotool becomes 0, which matches no window, so is_focused is then
  // expected to be false.
  EXPECT_EQ(r["is_focused"]["v"], std::stoul(active.empty() ? "0" : active) == std::stoul(id)) << active;
  for (const char* yes :
       {"is_visible", "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_enabled"})
    EXPECT_EQ(r[yes]["v"], true) << yes;
  for (const char* no : {"is_minimized", "is_maximized", "is_fullscreen", "is_always_on_top"})
    EXPECT_EQ(r[no]["v"], false) << no;
  EXPECT_EQ(r["theme"]["v"], "dark");
  EXPECT_EQ(r["activity_name"]["v"], nullptr);
  const Json& labels = r["get_all_windows"]["v"];
  ASSERT_TRUE(labels.is_array()) << r["get_all_windows"];
  EXPECT_NE(std::find(labels.begin(), labels.end(), "main"), labels.end()) << labels;
  ASSERT_TRUE(r["webviews"]["v"].is_array());
  // Each window is expected to have exactly one web view.
  EXPECT_EQ(r["webviews"]["v"].size(), labels.size());
  EXPECT_EQ(r["nowhere"]["e"], "window not found: nowhere");
  EXPECT_EQ(r["setTitle"]["e"], "Command plugin:window|set_title not allowed by ACL");
  ASSERT_TRUE(r["menuBar"]["ok"]) << r["menuBar"];
  const Json& under = r["underBar"];
  EXPECT_EQ(under["position"]["v"]["x"], 0) << under;
  EXPECT_GT(under["position"]["v"]["y"], 0) << under;
  EXPECT_EQ(under["size"]["v"]["width"], under["inner"]["v"]["width"]) << under;
  // The bar takes the top of the window and the web view the rest, so its y plus its height equals
  // the inner height.
  EXPECT_EQ(under["position"]["v"]["y"].get<int>() + under["size"]["v"]["height"].get<int>(),
            under["inner"]["v"]["height"].get<int>())
      << under;
  EXPECT_EQ(r["devtools"], Json::parse(R"({"ok":true,"v":null})"));
  // The inspector takes height from the page while it is open, and the second toggle gives all of
  // it back.
  EXPECT_GT(r["pageHeights"][0], r["pageHeights"][1]) << r["pageHeights"];
  EXPECT_EQ(r["pageHeights"][0], r["pageHeights"][2]) << "closed again: " << r["pageHeights"];

  // Maximized by the window manager: the window fills the screen inside its frame.
  EXPECT_EQ(r["toggle"], Json::parse(R"({"ok":true,"v":null})"));
  const std::string state = x("xprop -id " + id + " _NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos) << state;
  const std::string after = x("xwininfo -id " + id);
  EXPECT_EQ(r["maximized"]["v"], Json({{"width", field(after, "Width")}, {"height", field(after, "Height")}}));
  // Maximized on the 1920-wide screen, the window must be wider than the 1000 it was given.
  EXPECT_GT(field(after, "Width"), 1000) << after;

  // Minimized by the window manager, the window is still visible (to be restored), not hidden.
  x("xdotool windowminimize " + id);
  // The page is released only after the window manager marks the window hidden, so it asks about a
  // window that is already minimized.
  for (int i = 0; i < 100 && x("xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(50ms);
  server_->page("/go2", "go");
  EXPECT_EQ(report("minimized", 15s),
            Json::parse(R"({"minimized":{"ok":true,"v":true},"visible":{"ok":true,"v":true}})"));
}
