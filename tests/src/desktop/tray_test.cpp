/*
 * Tests the tray icon built at start-up and how it reacts to menu items and mouse events, using
 * the headless desktop fixture. start_with_tray starts the app and then calls ensure_tray.
 * hide_main and main_visible let each case check whether an action brought the main window back.
 * The cases cover the icon's contents, exact matching of menu ids, quitting while windows are
 * open, which mouse events show the main window, actions when there is no main window, and
 * start-up that reads but does not write the preferences.
 */
#include <filesystem>
#include <fstream>
#include <iterator>

#include "src/desktop/tray.hpp"
#include "tests/src/desktop/desktop_fixture.hpp"

namespace {

using shell::ButtonState;
using shell::MouseButton;
using shell::TrayEventKind;

class Tray : public desktop_test::Desktop {
 protected:
  // The default arguments give the app a plain executable path with no extra flags.
  void start_with_tray(std::vector<std::string> args = {"/usr/bin/vorlix"}) {
    start(std::move(args));
    ensure_tray();
  }
  void hide_main() {
    on_main([](const shell::AppHandle& app) { (void)app.window("main")->hide(); });
  }
  bool main_visible() { return desktop().window("main")->visible; }
};

// 4096 bytes of RGBA is 32 x 32 x 4, so the 32-pixel-wide icon is square.
TEST_F(Tray, IconHasItsIdTooltipImageAndThreeItems) {
  start_with_tray();
  auto trays = desktop().trays();
  ASSERT_TRUE(trays.contains("vorlix-tray"));
  const auto& t = trays["vorlix-tray"];
  EXPECT_EQ(t.tooltip, "Vorlix");
  EXPECT_FALSE(t.menu_on_left_click);
  ASSERT_TRUE(t.icon);
  EXPECT_EQ(t.icon->width, 32u);
  EXPECT_EQ(t.icon->rgba.size(), 4096u);
  ASSERT_TRUE(t.menu);
  ASSERT_EQ(t.menu->size(), 3u);
  const std::pair<const char*, const char*> expected[] = {
      {"open", "Vorlix öffnen"}, {"quick", "Ravozeziv"}, {"quit", "Beenden"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& e = (*t.menu)[i];
    EXPECT_EQ(e.id, expected[i].first);
    EXPECT_EQ(e.text, expected[i].second);
    EXPECT_TRUE(e.enabled);
    EXPECT_EQ(e.kind, shell::MenuEntry::Kind::Text);
    EXPECT_FALSE(e.accelerator);
  }
}

// Ids that differ only in case or spacing, or are empty, or merely share a prefix, must do
// nothing.
TEST_F(Tray, MenuItemsActByExactId) {
  start_with_tray();
  hide_main();
  for (const char* other : {"Quit", "quit ", "OPEN", "", "quick-note"}) desktop().activate_menu_item(other);
  app_->settle();
  EXPECT_FALSE(main_visible());
  EXPECT_FALSE(desktop().window("quick"));

  desktop().activate_menu_item("open");
  app_->settle();
  EXPECT_TRUE(main_visible());

  desktop().activate_menu_item("quick");
  app_->settle();
  ASSERT_TRUE(desktop().window("quick"));
  EXPECT_TRUE(desktop().window("quick")->visible);
  desktop().activate_menu_item("quick");  // visible and focused: hidden
  app_->settle();
  EXPECT_FALSE(desktop().window("quick")->visible);
}

// A hidden main window and an open quick window must not stop quit from ending with status 0.
TEST_F(Tray, QuitEndsWithZeroWhileQuickIsOpenAndMainHidden) {
  start_with_tray();
  hide_main();
  desktop().activate_menu_item("quick");
  desktop().activate_menu_item("quit");
  EXPECT_EQ(app_->wait_exit(), 0);
}

// Main is hidden before each event, so only the left button release of a single click shows it.
// Down, other buttons, double clicks and hover events do not.
TEST_F(Tray, OnlyTheLeftReleaseBringsMainForward) {
  start_with_tray();
  struct Case {
    TrayEventKind kind;
    MouseButton button;
    ButtonState state;
    bool shows;
  };
  const Case cases[] = {
      {TrayEventKind::Click, MouseButton::Left, ButtonState::Down, false},
      {TrayEventKind::Click, MouseButton::Right, ButtonState::Up, false},
      {TrayEventKind::Click, MouseButton::Middle, ButtonState::Up, false},
      {TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up, false},
      {TrayEventKind::Enter, MouseButton::Left, ButtonState::Up, false},
      {TrayEventKind::Move, MouseButton::Left, ButtonState::Up, false},
      {TrayEventKind::Leave, MouseButton::Left, ButtonState::Up, false},
      {TrayEventKind::Click, MouseButton::Left, ButtonState::Up, true},
  };
  for (const auto& c : cases) {
    hide_main();
    desktop().tray_event(shell::TrayEvent{"vorlix-tray", c.kind, c.button, c.state, {}});
    app_->settle();
    EXPECT_EQ(main_visible(), c.shows) << static_cast<int>(c.kind) << " " << static_cast<int>(c.button);
  }
}

// With close-to-tray off, the close request removes main rather than hiding it. After that, the
// open item and a left click must not create a new main window.
TEST_F(Tray, WithoutMainTheItemsAndClicksDoNothing) {
  start_with_tray();
  set_close_to_tray(false);
  ASSERT_FALSE(desktop().request_close("main").get());
  desktop().activate_menu_item("open");
  desktop().tray_event(shell::TrayEvent{"vorlix-tray", TrayEventKind::Click, MouseButton::Left, ButtonState::Up, {}});
  app_->settle();
  EXPECT_FALSE(desktop().window("main"));
}

// The loaded record goes into the live state, and the file's bytes are still the same after
// start-up.
TEST_F(Tray, StartUpBuildsItFromTheLoadedPreferencesAndWritesNothing) {
  const auto folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "de.vorlix.companion";
  std::filesystem::create_directories(folder);
  const std::string stored = R"({"closeToTray":false,"autostart":false,"quickCaptureShortcut":"Alt+Q"})";
  std::ofstream(folder / "desktop-prefs.json") << stored;
  start();
  EXPECT_TRUE(desktop().trays().contains("vorlix-tray"));
  auto prefs = on_main([](const shell::AppHandle& app) { return vorlix_lib::desktop::read_desktop_prefs(app); });
  EXPECT_FALSE(prefs.closeToTray);
  EXPECT_EQ(prefs.quickCaptureShortcut, "Alt+Q");
  std::ifstream in(folder / "desktop-prefs.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), stored);
}

}  // namespace
