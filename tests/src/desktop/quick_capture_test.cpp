/*
 * Drives open_quick_capture and the quick-capture page commands against the headless desktop
 * fixture, then checks the "quick" window's options, its visibility and focus, and the list of
 * operations it recorded. open() runs on the main thread through on_main, and ops() returns the
 * window's recorded operations in order. Together the tests cover first creation and placement,
 * building the address from the main page, show/hide toggling from visibility and focus, sending
 * the page back to its route, placement that fails, creation that fails, page commands and
 * shortcut events.
 */
#include <algorithm>

#include "src/desktop/quick_capture.hpp"
#include "tests/src/desktop/desktop_fixture.hpp"

namespace {

using vorlix_lib::desktop::open_quick_capture;

class QuickCapture : public desktop_test::Desktop {
 protected:
  void open() {
    on_main([](const shell::AppHandle& app) { open_quick_capture(app); });
  }
  std::vector<std::string> ops() { return desktop().window("quick")->ops; }
};

// The window is created hidden and is only shown after it has been placed. 650 and 310 are what
// centring 620 x 460 gives on a 1920 x 1080 monitor.
TEST_F(QuickCapture, FirstOpeningCreatesTheWindowHiddenThenPlacesShowsAndFocusesIt) {
  start();
  desktop().load_page("main", "https://app.vorlix.de/tasks/today?filter=open#top");
  ASSERT_TRUE(desktop().wait_loaded("main"));
  app_->settle();
  open();
  auto quick = desktop().window("quick");
  ASSERT_TRUE(quick);
  const auto& o = quick->options;
  EXPECT_EQ(o.url, "https://app.vorlix.de/quick/");
  EXPECT_EQ(o.title, "Ravozeziv");
  EXPECT_EQ(o.width, 620.0);
  EXPECT_EQ(o.height, 460.0);
  ASSERT_TRUE(o.min_size);
  EXPECT_EQ(o.min_size->width, 460.0);
  EXPECT_EQ(o.min_size->height, 360.0);
  EXPECT_TRUE(o.resizable);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_TRUE(o.center);
  EXPECT_FALSE(o.visible);
  EXPECT_TRUE(o.icon);
  // Headless outer size is the inner size: centred on the one monitor.
  ASSERT_TRUE(o.position);
  EXPECT_EQ(o.position->x, 650);
  EXPECT_EQ(o.position->y, 310);
  EXPECT_EQ(quick->ops, (std::vector<std::string>{"create", "set_position", "show", "unminimize", "focus"}));
  EXPECT_TRUE(quick->visible);
  EXPECT_TRUE(quick->focused);
}

// about:blank has no web origin to build on, so the application's own address is used.
TEST_F(QuickCapture, AddressFallsBackToTheApplicationPath) {
  start();
  desktop().load_page("main", "about:blank");
  ASSERT_TRUE(desktop().wait_loaded("main"));
  app_->settle();
  open();
  EXPECT_EQ(desktop().window("quick")->options.url, "https://app.vorlix.de/quick/");
}

// Only the path is replaced with /quick/. User info and port stay, while query and fragment are
// dropped.
TEST_F(QuickCapture, MainOnAnotherWebOriginIsTheBase) {
  start();
  desktop().load_page("main", "http://user:pw@other.example:8080/a/b?x#y");
  ASSERT_TRUE(desktop().wait_loaded("main"));
  app_->settle();
  open();
  EXPECT_EQ(desktop().window("quick")->options.url, "http://user:pw@other.example:8080/quick/");
}

// Open hides only when the window is both visible and focused; in every other case it shows and
// focuses the window. A query that fails counts as false, so it leads to showing.
TEST_F(QuickCapture, ToggleFollowsVisibilityAndTheRealFocus) {
  start();
  open();
  open();  // visible and focused: hidden, nothing else
  EXPECT_FALSE(desktop().window("quick")->visible);
  EXPECT_EQ(ops().back(), "hide");

  open();
  desktop().set_focus_owner("");  // another program took the focus
  open();
  EXPECT_TRUE(desktop().window("quick")->visible);
  EXPECT_EQ(ops().back(), "focus");

  desktop().fail_next("is_visible", "no answer");
  open();  // visible and focused, but the failed query counts as hidden
  EXPECT_TRUE(desktop().window("quick")->visible);
  EXPECT_EQ(ops().back(), "focus");

  desktop().fail_next("is_focused", "no answer");
  open();
  EXPECT_EQ(ops().back(), "focus");
}

// Focus is taken away before each open so the open shows the window rather than hides it. The
// cases show the rule: a path already starting with /quick is kept, including /quickly, while
// /Quick/ is replaced, so the match is case-sensitive.
TEST_F(QuickCapture, ReturnsThePageToItsRoute) {
  start();
  open();
  struct Case {
    const char* page;
    const char* after;
  };
  for (const Case c : {Case{"https://app.vorlix.de/settings?x=1#f", "https://app.vorlix.de/quick/"},
                       Case{"https://app.vorlix.de/quick/notes?id=3", "https://app.vorlix.de/quick/notes?id=3"},
                       Case{"https://app.vorlix.de/quickly", "https://app.vorlix.de/quickly"},
                       Case{"https://elsewhere.example/Quick/", "https://elsewhere.example/quick/"}}) {
    desktop().load_page("quick", c.page);
    ASSERT_TRUE(desktop().wait_loaded("quick"));
    desktop().set_focus_owner("");
    open();
    app_->settle();
    EXPECT_EQ(desktop().window("quick")->url, c.after) << c.page;
  }
}

// When the outer size fails, the fallback 930 x 690 at scale 1.5 gives the same 2735, 375 as the
// placement test. When the pointer or monitor query fails, no second set_position is made, but the
// window is still shown and focused.
TEST_F(QuickCapture, PlacementFailuresLeaveThePositionAndStillShow) {
  start();
  desktop().set_monitors(
      {shell::Monitor{"left", {-1280, 0}, 1280, 1024, 1.0}, shell::Monitor{"right", {1920, 0}, 2560, 1440, 1.5}});
  desktop().set_pointer({2000, 10});
  desktop().fail_next("outer_size", "not mapped");
  open();  // fallback 930 x 690
  EXPECT_EQ(desktop().window("quick")->options.position->x, 2735);
  EXPECT_EQ(desktop().window("quick")->options.position->y, 375);

  for (const char* failing : {"pointer_position", "monitors"}) {
    on_main([](const shell::AppHandle& app) { (void)app.window("quick")->hide(); });
    desktop().fail_next(failing, "unavailable");
    open();
    auto o = ops();
    EXPECT_EQ(std::count(o.begin(), o.end(), "set_position"), 1) << failing;
    EXPECT_EQ(o.back(), "focus") << failing;
  }
  // A pointer outside every monitor gives no position, and the window is still shown.
  desktop().set_pointer({-5000, 0});  // outside every monitor
  on_main([](const shell::AppHandle& app) { (void)app.window("quick")->hide(); });
  open();
  EXPECT_TRUE(desktop().window("quick")->visible);
}

// A failed creation stores no window, so the next open creates it from scratch.
TEST_F(QuickCapture, FailedCreationIsTriedAgainNextTime) {
  start();
  desktop().fail_next("create_window", "out of windows");
  open();
  EXPECT_FALSE(desktop().window("quick"));
  open();
  EXPECT_TRUE(desktop().window("quick"));
}

// All three commands answer null, even before the quick window exists and even when the hide
// operation fails.
TEST_F(QuickCapture, PageCommandsActOnTheWindowAndAnswerNull) {
  start();
  for (const char* command : {"hide_quick_capture", "minimize_quick_capture", "start_dragging_quick_capture"}) {
    auto answer = app_->call("main", command);
    EXPECT_TRUE(answer.ok) << command;
    EXPECT_EQ(answer.json, "null") << command;
  }
  EXPECT_FALSE(desktop().window("quick"));
  open();
  ASSERT_TRUE(desktop().wait_loaded("quick"));
  for (const char* command : {"start_dragging_quick_capture", "minimize_quick_capture", "hide_quick_capture"}) {
    EXPECT_EQ(app_->call("quick", command).json, "null");
  }
  auto o = ops();
  EXPECT_EQ(std::vector<std::string>(o.end() - 3, o.end()),
            (std::vector<std::string>{"start_dragging", "minimize", "hide"}));
  desktop().fail_next("hide", "refused");
  EXPECT_EQ(app_->call("quick", "hide_quick_capture").json, "null");
}

// Only the Pressed state acts, and each press toggles the window. The accelerator passed in is
// ignored.
TEST_F(QuickCapture, ShortcutPressOpensAndReleaseDoesNothing) {
  start();
  using shell::plugins::ShortcutState;
  auto shortcut = [this](const char* text, ShortcutState state) {
    on_main([text, state](const shell::AppHandle& app) {
      vorlix_lib::desktop::on_quick_capture_shortcut(app, *shell::plugins::parse_accelerator(text), {state});
    });
  };
  shortcut("Ctrl+Alt+D", ShortcutState::Released);
  EXPECT_FALSE(desktop().window("quick"));
  shortcut("Alt+F9", ShortcutState::Pressed);  // which shortcut fired is not looked at
  EXPECT_TRUE(desktop().window("quick")->visible);
  shortcut("Alt+F9", ShortcutState::Pressed);
  EXPECT_FALSE(desktop().window("quick")->visible);
}

}  // namespace
