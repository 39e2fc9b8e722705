// The real program's tray, quick-capture window, shortcut and close-to-tray under Xvfb, on a private session bus.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/e2e/harness.hpp"
#include "tests/e2e/network_manager.hpp"
#include "tests/e2e/session_bus.hpp"
#include "tests/e2e/x_window.hpp"
#include "tests/support/e2e_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// The main page builds a menu and a tray icon of its own and reports what reaches it.
constexpr const char* kPage = R"html(<!doctype html>
<meta charset="utf-8"><title>desktop e2e</title>
<script>
const post = (name, value) => fetch("/report/" + name, {method: "POST", body: JSON.stringify(value)});
window.addEventListener("load", async () => {
  const S = window.__SHELL__;
  try {
    await S.listen("menu://activated", e => post("activated", e.payload));
    const item = await S.invoke("plugin:menu|new",
                                {kind: "MenuItem", id: "page-item", text: "Von der Seite", accelerator: "CmdOrCtrl+N"});
    const red = await S.invoke("plugin:image|new", {rgba: [255, 0, 0, 255], width: 1, height: 1});
    const pictured = await S.invoke("plugin:menu|new", {kind: "IconMenuItem", text: "Mit Bild", icon: red});
    const menu = await S.invoke("plugin:menu|new", {kind: "Menu", items: [item.rid, pictured.rid]});
    const tray = await S.invoke("plugin:tray|new", {id: "page-tray", menu, tooltip: "Seite"});
    post("page-tray", tray);
  } catch (e) {
    post("page-tray", {error: String(e)});
  }
});
</script><p>main</p>)html";

constexpr const char* kQuickPage = R"html(<!doctype html><meta charset="utf-8"><title>quick</title><p>quick</p>)html";

class TrayE2e : public test_support::E2eFixture {
 protected:
  TrayE2e() : E2eFixture("vorlix-desktop-e2e", VORLIX_E2E_PORT) {}
  void SetUp() override {
    E2eFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_->page("/", kPage);
    server_->page("/quick/", kQuickPage);
    bus_ = std::make_unique<e2e::SessionBus>(root_);
    ASSERT_TRUE(bus_->up()) << "dbus-daemon did not start";
  }
  void TearDown() override {
    program_.reset();
    watcher_.reset();
    bus_.reset();
    E2eFixture::TearDown();
  }

  void start(std::vector<std::string> args = {}, const std::vector<std::string>& more_env = {}) {
    auto env = E2eFixture::env(inherited_display(), {"DBUS_SESSION_BUS_ADDRESS=" + bus_->address()});
    env.insert(env.end(), more_env.begin(), more_env.end());
    program_ = std::make_unique<e2e::Program>(VORLIX_E2E_PROGRAM, args, env, root_, "vorlix");
  }
  void start_watcher() {
    watcher_ = std::make_unique<e2e::Watcher>(bus_->address());
    ASSERT_TRUE(watcher_->up());
  }

  static std::string window(const std::string& title) {
    auto ids = e2e::run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
    return ids.substr(0, ids.find('\n'));
  }
  // Waits until the window titled `title` is shown (or hidden).
  static std::string wait_window(const std::string& title, bool shown = true) {
    std::string id;
    for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(50ms)) {
      id = window(title);
      if (id.empty() != shown) break;
    }
    return id;
  }
  // Where a window is on the screen: x, y, width, height (-1 for what xwininfo does not say).
  static std::array<int, 4> geometry(const std::string& id) {
    const std::string info = e2e::run("xwininfo -id " + id);
    std::array<int, 4> out{};
    const char* names[] = {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"};
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto at = info.find(names[i]);
      out[i] = at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(names[i]));
    }
    return out;
  }
  std::optional<e2e::Registration> tray(std::size_t index = 0) { return watcher_->wait_registration(index, 20s); }
  std::optional<e2e::Registration> tray_with_id(const std::string& id, e2e::BusClient& client) {
    for (std::size_t i = 0; i < 2; ++i) {
      auto r = tray(i);
      if (r && client.item_property(*r, "Id") == "'" + id + "'") return r;
    }
    return std::nullopt;
  }
  int item_id(e2e::BusClient& client, const e2e::Registration& item, const std::string& label) {
    for (const auto& [id, text] : client.menu(item))
      if (text == label) return id;
    return -1;
  }

  std::unique_ptr<e2e::SessionBus> bus_;
  std::unique_ptr<e2e::Watcher> watcher_;
  std::unique_ptr<e2e::Program> program_;
};

TEST_F(TrayE2e, TrayItemRegistersAndItsMenuDrivesTheProgram) {
  start_watcher();
  start({"--minimized"});
  e2e::BusClient client(bus_->address());
  ASSERT_TRUE(client.up());
  auto item = tray_with_id("vorlix-tray", client);
  ASSERT_TRUE(item) << program_->out() << program_->err();
  EXPECT_EQ(client.item_property(*item, "ToolTip"), "('', [], 'Vorlix', '')");
  EXPECT_EQ(client.item_property(*item, "ItemIsMenu"), "false");
  EXPECT_EQ(client.item_property(*item, "IconPixmap").rfind("[(32, 32, [", 0), 0u);
  const auto entries = client.menu(*item);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].second, "Vorlix öffnen");
  EXPECT_EQ(entries[1].second, "Ravozeziv");
  EXPECT_EQ(entries[2].second, "Beenden");

  // A left click (Activate) shows the hidden main window.
  ASSERT_TRUE(window("Vorlix").empty());
  client.call_item(*item, "Activate");
  const std::string main = wait_window("Vorlix");
  ASSERT_FALSE(main.empty());

  // "Ravozeziv" opens the quick-capture window: frameless, above the others, no taskbar entry, 620 x 460.
  client.click(*item, entries[1].first);
  const std::string quick = wait_window("Ravozeziv");
  ASSERT_FALSE(quick.empty()) << program_->out();
  const std::string state = e2e::run("xprop -id " + quick + " _NET_WM_STATE _MOTIF_WM_HINTS");
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  EXPECT_NE(state.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << state;
  const std::string info = e2e::run("xwininfo -id " + quick);
  EXPECT_NE(info.find("Width: 620"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 460"), std::string::npos) << info;
  // Shown and focused: the same item hides it.
  client.click(*item, entries[1].first);
  EXPECT_TRUE(wait_window("Ravozeziv", false).empty());

  // Closing main hides it while closeToTray is set; the program runs on.
  e2e::request_close(main);
  EXPECT_TRUE(wait_window("Vorlix", false).empty());
  EXPECT_TRUE(program_->running());

  client.click(*item, entries[2].first);
  EXPECT_EQ(program_->wait(10s), 0) << program_->err();
}

TEST_F(TrayE2e, TheShortcutOpensTheQuickWindowAndASecondPressHidesIt) {
  start_watcher();
  start();
  e2e::BusClient client(bus_->address());
  ASSERT_TRUE(tray_with_id("vorlix-tray", client)) << program_->out();  // the shortcut is registered before it
  ASSERT_FALSE(wait_window("Vorlix").empty());
  e2e::run("xdotool key ctrl+alt+d");
  const std::string quick = wait_window("Ravozeziv");
  ASSERT_FALSE(quick.empty()) << program_->out();
  const std::string info = e2e::run("xwininfo -id " + quick);
  EXPECT_NE(info.find("Width: 620"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 460"), std::string::npos) << info;
  // Centred on the one 1920 x 1080 monitor under the pointer.
  EXPECT_NE(info.find("Absolute upper-left X:  650"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  310"), std::string::npos) << info;
  // Held keys are grabbed by the shortcut: the window still counts as focused, so the press hides it.
  e2e::run("xdotool key ctrl+alt+d");
  EXPECT_TRUE(wait_window("Ravozeziv", false).empty());
  e2e::run("xdotool key ctrl+alt+d");
  EXPECT_FALSE(wait_window("Ravozeziv").empty());
  // Closing it only hides it; the program runs on.
  e2e::request_close(quick);
  EXPECT_TRUE(wait_window("Ravozeziv", false).empty());
  EXPECT_TRUE(program_->running());
}

// With the service down both windows show the built-in page, centred alike: the quick window must still be seen
// over the main one, so its page draws the frame a frameless window lacks.
TEST_F(TrayE2e, WithTheServiceDownTheQuickWindowIsSeenOverTheMainOne) {
  server_.reset();
  start();
  // Without a watcher, the tray's Warn line comes after the shortcut is registered.
  ASSERT_TRUE(program_->wait_for_output("Desktop-Integration nicht vollständig aktiv", 20s)) << program_->out();
  ASSERT_FALSE(wait_window("Vorlix").empty()) << program_->err();
  e2e::run("xdotool key ctrl+alt+d");
  const std::string quick = wait_window("Ravozeziv");
  ASSERT_FALSE(quick.empty()) << program_->out();
  const auto [x, y, w, h] = geometry(quick);
  ASSERT_TRUE(x >= 0 && y >= 0 && w > 2 && h > 2);
  const std::pair<int, int> edges[] = {{x, y + h / 2}, {x + w - 1, y + h / 2}, {x + w / 2, y}, {x + w / 2, y + h - 1}};
  constexpr std::uint32_t kEdge = 0x8e8e93;
  bool framed = false;
  for (int i = 0; i < 150 && !framed; ++i, std::this_thread::sleep_for(100ms)) {
    framed = true;
    for (const auto& [ex, ey] : edges) framed = framed && e2e::screen_colour(ex, ey) == kEdge;
  }
  e2e::screenshot("quick-capture-service-unreachable.png");
  EXPECT_TRUE(framed) << "the quick window's edge is not on the screen";
  // Inside the frame the page says what is wrong: some pixels on its middle rows are the text's, not the ground's.
  int inked = 0;
  for (int row = y + h / 4; row < y + 3 * h / 4; row += 4)
    for (int col = x + 40; col < x + w - 40; col += 4)
      if (auto c = e2e::screen_colour(col, row); c && ((*c >> 16) & 0xff) < 0x80) ++inked;
  EXPECT_GT(inked, 20);
}

// The desktop reports the network back (GLib's NetworkManager monitor, fed by a stand-in on a private system bus):
// the window that shows the built-in page loads the service again by itself, and not before.
TEST_F(TrayE2e, TheBuiltInPageReloadsWhenTheNetworkComesBack) {
  fs::create_directories(root_ / "system");
  e2e::SessionBus system(root_ / "system");
  ASSERT_TRUE(system.up());
  e2e::NetworkManager network(system.address());
  ASSERT_TRUE(network.up());
  network.set_online(false);
  server_.reset();
  start({}, {"DBUS_SYSTEM_BUS_ADDRESS=" + system.address(), "GIO_USE_NETWORK_MONITOR=networkmanager"});
  const std::string main = wait_window("Vorlix");
  ASSERT_FALSE(main.empty()) << program_->err();
  // The built-in page is up once its blue button shows on the window's middle column.
  const auto [left, top, width, height] = geometry(main);
  const int x = left + width / 2;
  const int bottom = top + height;
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i, std::this_thread::sleep_for(100ms))
    for (int y = top; y < bottom && !shown; y += 3) shown = e2e::screen_colour(x, y) == 0x3b5bdbu;
  ASSERT_TRUE(shown) << "no built-in page";

  server_ = std::make_unique<e2e::PageServer>(VORLIX_E2E_PORT);
  ASSERT_TRUE(server_->listening());
  server_->page("/", R"html(<!doctype html><meta charset="utf-8"><title>back</title><script>
fetch("/report/back", {method: "POST", body: "true"});</script>)html");
  EXPECT_FALSE(server_->report("back", 2s)) << "loaded while the desktop still reports no network";
  network.set_online(true);
  EXPECT_TRUE(server_->report("back", 20s)) << program_->err();
}

TEST_F(TrayE2e, ClosingMainClosesItOnceCloseToTrayIsOff) {
  server_->page("/", R"html(<!doctype html><meta charset="utf-8"><title>off</title><script>
window.addEventListener("load", async () => {
  const r = await window.__SHELL__.invoke("set_close_to_tray", {enabled: false}).then(v => v, e => "error " + e);
  fetch("/report/off", {method: "POST", body: JSON.stringify(r)});
});</script>)html");
  start_watcher();
  start();
  auto off = server_->report("off", 30s);
  ASSERT_TRUE(off) << program_->out() << program_->err();
  EXPECT_EQ(*off, "null");
  const std::string main = wait_window("Vorlix");
  ASSERT_FALSE(main.empty());
  e2e::request_close(main);
  EXPECT_TRUE(wait_window("Vorlix", false).empty());
  // The window is gone, not hidden: the tray's "open" finds nothing to show.
  e2e::BusClient client(bus_->address());
  auto item = tray_with_id("vorlix-tray", client);
  ASSERT_TRUE(item);
  client.call_item(*item, "Activate");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(window("Vorlix").empty());
}

TEST_F(TrayE2e, WithoutAWatcherStartUpWarnsAndTheItemRegistersLater) {
  start();
  ASSERT_TRUE(program_->wait_for_output(
      "Desktop-Integration nicht vollständig aktiv: no StatusNotifierWatcher on the session bus", 20s))
      << program_->out() << program_->err();
  EXPECT_FALSE(wait_window("Vorlix").empty());
  start_watcher();
  e2e::BusClient client(bus_->address());
  auto item = tray_with_id("vorlix-tray", client);
  ASSERT_TRUE(item);
  EXPECT_EQ(client.menu(*item).size(), 3u);
}

TEST_F(TrayE2e, APageTrayAndMenuReachThePage) {
  start_watcher();
  start();
  auto made = server_->report("page-tray", 30s);
  ASSERT_TRUE(made) << program_->out() << program_->err();
  EXPECT_EQ(Json::parse(*made)["id"], "page-tray") << *made;
  e2e::BusClient client(bus_->address());
  auto item = tray_with_id("page-tray", client);
  ASSERT_TRUE(item);
  EXPECT_EQ(client.item_property(*item, "ItemIsMenu"), "true");
  const int id = item_id(client, *item, "Von der Seite");
  ASSERT_GE(id, 0);
  // The host draws the accelerator and the icon from the exported entries.
  EXPECT_EQ(client.menu_property(*item, id, "shortcut"), "[['Control', 'n']]");
  const int pictured = item_id(client, *item, "Mit Bild");
  ASSERT_GE(pictured, 0);
  const std::string png = client.menu_property(*item, pictured, "icon-data");
  EXPECT_EQ(png.rfind("[0x89, 0x50, 0x4e, 0x47, ", 0), 0u) << png.substr(0, 80);  // a PNG
  client.click(*item, id);
  auto activated = server_->report("activated", 10s);
  ASSERT_TRUE(activated);
  EXPECT_EQ(Json::parse(*activated), Json({{"id", "page-item"}}));
}

}  // namespace
