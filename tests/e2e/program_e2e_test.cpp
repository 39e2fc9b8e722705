#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/e2e/harness.hpp"
#include "tests/support/e2e_fixture.hpp"
#include "tests/support/silent_instance.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// The page that the test build opens: it calls the program through the bridge and posts what it saw.
constexpr const char* kPage = R"html(<!doctype html>
<meta charset="utf-8"><title>e2e</title>
<script>
const post = (name, value) => fetch("/report/" + name, {method: "POST", body: JSON.stringify(value)});
const settle = p => p.then(v => ({ok: true, v}), e => ({ok: false, e}));
window.addEventListener("load", async () => {
  const S = window.__SHELL__;
  if (!S) { post("ready", {error: "no bridge"}); return; }
  await S.listen("vorlix://open-file", e => post("open-file", e.payload));
  // Broken messages straight into the bridge's channel: rejected, and the program goes on.
  document.dispatchEvent(new CustomEvent("__shell_ipc", {detail: "not json"}));
  document.dispatchEvent(new CustomEvent("__shell_ipc", {detail: JSON.stringify({id: 999999, args: {}})}));
  const r = {};
  r.first = await settle(S.invoke("get_pending_import_file"));
  r.second = await settle(S.invoke("get_pending_import_file"));
  r.notFound = await settle(S.invoke("no_such_command"));
  r.argError = await settle(S.invoke("webdav_request", {url: "https://x.example/", method: "GET", auth: "", body: "x"}));
  r.mobile = await settle(S.invoke("is_android_exact_alarm_allowed"));
  r.deepLink = await settle(S.invoke("plugin:deep-link|get_current"));
  r.notGranted = await settle(S.invoke("plugin:shell|execute", {}));
  post("ready", r);
  // A new-window link goes to the system's handler; the page stays.
  document.getElementById("help").click();
});
</script>
<p>Vorlix e2e page <a id="help" href="https://help.vorlix.test/start" target="_blank">Hilfe</a></p>)html";

class ProgramE2e : public test_support::E2eFixture {
 protected:
  ProgramE2e() : E2eFixture("vorlix-e2e", VORLIX_E2E_PORT) {}
  void SetUp() override {
    E2eFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_->page("/", kPage);
    // The desktop's default handler for https addresses: a script that writes down what it was asked to open.
    const auto script = root_ / "record-open.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << (root_ / "opened.txt").string() << "\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(root_ / "data" / "applications");
    std::ofstream(root_ / "data" / "applications" / "record-open.desktop")
        << "[Desktop Entry]\nType=Application\nName=Record\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(root_ / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=record-open.desktop\n";
  }

  std::unique_ptr<e2e::Program> start(const std::vector<std::string>& args, const std::string& tag,
                                      bool display = true) {
    return std::make_unique<e2e::Program>(VORLIX_E2E_PROGRAM, args, env(display ? inherited_display() : ""), root_,
                                          tag);
  }
  fs::path backup(const std::string& name, const std::string& content) {
    std::ofstream(root_ / name, std::ios::binary) << content;
    return root_ / name;
  }
  static std::string visible_window() {
    auto ids = e2e::run("xdotool search --onlyvisible --name '^Vorlix$' 2>/dev/null");
    return ids.substr(0, ids.find('\n'));
  }
};

TEST_F(ProgramE2e, WithoutADisplayItFailsAtOnce) {
  auto program = start({}, "nodisplay", false);
  const int status = program->wait(10s);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -2) << "still running";
  EXPECT_NE(program->err().find("Fehler beim Starten der Vorlix-Anwendung: "), std::string::npos) << program->err();
}

// A running instance that takes the connection but never the arguments: the later start says why on standard
// error and aborts, as any failed start does, and the instance's socket stays.
TEST_F(ProgramE2e, ALaterStartWhoseHandOverFailsSaysWhyAndAborts) {
  test_support::SilentInstance silent(root_, "de.vorlix.companion");
  ASSERT_TRUE(silent.ready());
  auto program = start({"later.vorlix"}, "failed-hand-over", false);
  EXPECT_EQ(program->wait(10s), -1) << program->err();  // SIGABRT
  silent.done();
  EXPECT_EQ(program->err(),
            "Fehler beim Starten der Vorlix-Anwendung: plugin single-instance failed to initialize: another instance "
            "is running but did not take this start's arguments: it closed the connection without taking them\n");
  struct stat st {};
  EXPECT_EQ(::stat(silent.socket_path().c_str(), &st), 0);
}

TEST_F(ProgramE2e, ThePageReachesTheProgramThroughTheBridge) {
  const auto file = backup("Start.vorlix", std::string("V\0\xff", 3));
  auto program = start({(root_ / "missing.vorlix").string(), file.string()}, "first");
  auto ready = report("ready");
  ASSERT_TRUE(ready) << program->out() << program->err();
  EXPECT_EQ((*ready)["first"], Json::parse(R"({"ok":true,"v":{"filename":"Start.vorlix","data":[86,0,255]}})"));
  EXPECT_EQ((*ready)["second"], Json::parse(R"({"ok":true,"v":null})"));
  EXPECT_EQ((*ready)["notFound"], Json::parse(R"({"ok":false,"e":"Command no_such_command not found"})"));
  EXPECT_EQ((*ready)["argError"]["e"],
            "invalid args `body` for command `webdav_request`: invalid type: string \"x\", expected a sequence");
  EXPECT_EQ((*ready)["mobile"], Json::parse(R"({"ok":true,"v":true})"));
  EXPECT_EQ((*ready)["deepLink"], Json::parse(R"({"ok":true,"v":null})"));
  EXPECT_EQ((*ready)["notGranted"]["e"], "Command plugin:shell|execute not allowed by ACL");

  const std::string out = program->out();
  EXPECT_NE(out.find("[find_vorlix_file_in_args] Found .vorlix extension but failed to read file at path: " +
                     (root_ / "missing.vorlix").string()),
            std::string::npos);
  EXPECT_NE(out.find("rejected page message: invalid IPC message"), std::string::npos) << out;
  EXPECT_NE(out.find("rejected page message: invalid IPC message: no command named"), std::string::npos);

  // One top-level window titled "Vorlix", 1280 x 800, no smaller than 375 x 667.
  const std::string id = visible_window();
  ASSERT_FALSE(id.empty());
  const std::string info = e2e::run("xwininfo -id " + id);
  EXPECT_NE(info.find("Width: 1280"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 800"), std::string::npos) << info;
  const std::string hints = e2e::run("xprop -id " + id + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 375 by 667"), std::string::npos) << hints;

  // A second start hands its file over and ends with 0; the page hears of it.
  const auto later = backup("Later.VORLIX", "LZ");
  const auto before = std::chrono::steady_clock::now();
  auto second = start({later.string()}, "second");
  EXPECT_EQ(second->wait(2s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  auto opened = report("open-file", 10s);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, Json::parse(R"({"filename":"Later.VORLIX","data":[76,90]})"));
  const std::string logged = "[find_vorlix_file_in_args] Evaluating args: [\"" + std::string(VORLIX_E2E_PROGRAM) +
                             "\", \"" + later.string() + "\"]";
  EXPECT_TRUE(program->wait_for_output(logged, 5s)) << program->out();
  EXPECT_TRUE(program->running());

  // The link the page clicked reached the system's handler.
  std::string handed;
  for (int i = 0; i < 100 && handed.empty(); ++i, std::this_thread::sleep_for(50ms))
    handed = e2e::read_text(root_ / "opened.txt");
  EXPECT_EQ(handed, "https://help.vorlix.test/start\n");
}

// The service out of reach: the window shows the built-in page, and its button loads the service once it is up.
TEST_F(ProgramE2e, AnUnreachableServiceShowsTheBuiltInPageUntilTheRetry) {
  server_.reset();  // nothing answers on the frontend's port
  auto program = start({}, "unreachable");
  std::string id;
  for (int i = 0; i < 200 && id.empty(); ++i, std::this_thread::sleep_for(50ms)) id = visible_window();
  ASSERT_FALSE(id.empty()) << program->err();
  EXPECT_EQ(std::system(("xdotool windowfocus --sync " + id + " 2>/dev/null").c_str()), 0);
  std::this_thread::sleep_for(6s);  // the failed load, then the built-in page paints
  e2e::screenshot("program-service-unreachable.png");

  server_ = std::make_unique<e2e::PageServer>(VORLIX_E2E_PORT);
  ASSERT_TRUE(server_->listening());
  server_->page("/", kPage);
  // Return presses the focused retry button; again if the page was not there yet. The display is shared with the
  // other window tests, so the window takes the focus back before each press.
  std::optional<Json> ready;
  for (int i = 0; i < 10 && !ready; ++i) {
    (void)std::system(("xdotool windowfocus --sync " + id + " 2>/dev/null").c_str());
    EXPECT_EQ(std::system(("xdotool key --window " + id + " Return").c_str()), 0);
    ready = report("ready", 2s);
  }
  ASSERT_TRUE(ready) << program->out() << program->err();
  EXPECT_EQ((*ready)["first"], Json::parse(R"({"ok":true,"v":null})"));
  EXPECT_TRUE(program->running());
}

TEST_F(ProgramE2e, MinimizedStartShowsNoWindow) {
  auto program = start({"--minimized"}, "minimized");
  ASSERT_TRUE(program->wait_for_output("[find_vorlix_file_in_args] Evaluating args:", 20s)) << program->err();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(visible_window().empty());
  EXPECT_TRUE(program->running());
  // A second start brings it to the front and still ends with 0.
  auto second = start({"--minimized"}, "second-minimized");
  EXPECT_EQ(second->wait(2s), 0);
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i) {
    shown = !visible_window().empty();
    if (!shown) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(shown);
}

}  // namespace
