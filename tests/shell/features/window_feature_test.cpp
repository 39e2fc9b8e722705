// The "window" and "webview" page features against the scripted desktop: what a page reads of any window, the
// monitors, and the two toggles.
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/features/features.hpp"
#include "shell/features/monitors.hpp"
#include "tests/support/running_app.hpp"

namespace {

using shell::Json;

// kLeft spans x from -1280 to 0 and has a work area 40 pixels shorter than its 1024 height.
const shell::Monitor kLeft{"left", {-1280, 0}, 1280, 1024, 1.0, shell::ScreenArea{{-1280, 0}, 1280, 984}};
// kRight has an empty name, which the page receives as null. It has no work area, which is
// answered as the full monitor. Its trailing true is what makes primary_monitor choose it over
// kLeft.
const shell::Monitor kRight{"", {0, 0}, 3840, 2160, 2.0, std::nullopt, true};

struct WindowFeature : ::testing::Test {
  // There are two windows: "main", with title and size set, and "other", which may not be resized,
  // is undecorated and stays on top. SetUp waits until "other" has loaded, so that its label can
  // be asked for from the start.
  void SetUp() override {
    test_support::isolate_user_folders();
    auto ctx = test_support::one_window_context("Tester", "test.window.feature");
    ctx.config.windows[0].title = "Haupt";
    ctx.config.windows[0].width = 1000;
    ctx.config.windows[0].height = 700;
    shell::WindowConfig other;
    other.label = "other";
    other.resizable = false;
    other.decorations = false;
    other.always_on_top = true;
    ctx.config.windows.push_back(other);
    shell::Builder builder;
    builder.plugin(shell::features::window_feature());
    builder.plugin(shell::features::webview_feature());
    app = std::make_unique<test_support::RunningApp>(std::move(builder), std::move(ctx));
    ASSERT_TRUE(app->running()) << app->build_error();
    app->desktop().wait_loaded("other");
  }
  test_support::Answer call(const std::string& command, const Json& args = Json::object()) {
    return app->call("main", command, args.dump());
  }
  // ok and refused check the answer's success flag and parse its JSON; refused expects the reason
  // to be a JSON string.
  Json ok(const std::string& command, const Json& args = Json::object()) {
    auto answer = call(command, args);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.json;
    return Json::parse(answer.json);
  }
  std::string refused(const std::string& command, const Json& args = Json::object()) {
    auto answer = call(command, args);
    EXPECT_FALSE(answer.ok) << command << ": " << answer.json;
    return Json::parse(answer.json).get<std::string>();
  }
  std::unique_ptr<test_support::RunningApp> app;
};

TEST_F(WindowFeature, ReadsTheCallersWindowAndAnyOtherByLabel) {
  shell::WindowInfo other;
  other.title = "Nebenan";
  other.resizable = false;
  other.maximizable = false;
  other.minimizable = false;
  other.closable = false;
  other.enabled = false;
  other.decorated = false;
  other.fullscreen = true;
  other.always_on_top = true;
  other.inner_position = {110, 230};
  other.outer_position = {100, 200};
  other.inner_size = {1600, 1200};
  other.outer_size = {1620, 1240};
  other.scale_factor = 2;
  app->desktop().set_window_info("other", other);
  // Once minimized, "other" still answers is_visible true in the cases below.
  ASSERT_TRUE(app->desktop().minimize("other"));

  struct Case {
    const char* command;
    Json own;    // of "main", from its options
    Json other;  // of "other", as scripted
  } cases[] = {
      {"title", "Haupt", "Nebenan"},
      {"is_visible", true, true},
      {"is_minimized", false, true},
      {"is_maximized", false, false},
      {"is_fullscreen", false, true},
      {"is_decorated", true, false},
      {"is_resizable", true, false},
      {"is_maximizable", true, false},
      {"is_minimizable", true, false},
      {"is_closable", true, false},
      {"is_enabled", true, false},
      {"is_always_on_top", false, true},
      {"inner_position", Json{{"x", 0}, {"y", 0}}, Json{{"x", 110}, {"y", 230}}},
      {"outer_position", Json{{"x", 0}, {"y", 0}}, Json{{"x", 100}, {"y", 200}}},
      {"inner_size", Json{{"width", 1000}, {"height", 700}}, Json{{"width", 1600}, {"height", 1200}}},
      {"outer_size", Json{{"width", 1000}, {"height", 700}}, Json{{"width", 1620}, {"height", 1240}}},
      {"scale_factor", 1.0, 2.0},
      {"theme", "light", "light"},
      {"activity_name", nullptr, nullptr},
      {"scene_identifier", nullptr, nullptr},
  };
  // Each command is sent twice from "main": without a label it reads the caller's own window, with
  // {"label": "other"} the named one.
  for (const auto& c : cases) {
    const std::string command = std::string("plugin:window|") + c.command;
    EXPECT_EQ(ok(command), c.own) << c.command;
    EXPECT_EQ(ok(command, {{"label", "other"}}), c.other) << c.command;
  }
  // theme follows the desktop's setting, light until it is switched.
  app->desktop().set_theme(shell::Theme::Dark);
  EXPECT_EQ(ok("plugin:window|theme"), "dark");
  EXPECT_EQ(ok("plugin:window|get_all_windows"), Json({"main", "other"}));
}

// An unknown label is refused with the kind that was looked up, window or webview; a label of
// another type fails argument checking instead.
TEST_F(WindowFeature, UnknownLabelsAndBadArgumentsAreRefusedWithTheirReason) {
  EXPECT_EQ(refused("plugin:window|is_visible", {{"label", "nowhere"}}), "window not found: nowhere");
  EXPECT_EQ(refused("plugin:window|internal_toggle_maximize", {{"label", "nowhere"}}), "window not found: nowhere");
  EXPECT_EQ(refused("plugin:webview|webview_size", {{"label", "nowhere"}}), "webview not found: nowhere");
  EXPECT_TRUE(refused("plugin:window|title", {{"label", 7}}).starts_with("invalid args `label` for command"));
  // A missing key and a key of the wrong type are both refused with the argument named.
  EXPECT_EQ(refused("plugin:window|monitor_from_point", {{"x", 1}}),
            "invalid args `y` for command `plugin:window|monitor_from_point`: command "
            "plugin:window|monitor_from_point missing required key y");
  EXPECT_EQ(refused("plugin:window|monitor_from_point", {{"x", "1"}, {"y", 1}}),
            "invalid args `x` for command `plugin:window|monitor_from_point`: expected a number");
  // set_title is not among the feature's commands, so the answer is a not-found text rather than
  // an argument error.
  EXPECT_EQ(call("plugin:window|set_title", {{"title", "x"}}).json, "\"Command plugin:window|set_title not found\"");
  // A desktop that cannot tell answers its reason.
  EXPECT_EQ(refused("plugin:window|cursor_position"), "no pointer");
  // fail_next makes the next desktop request of that name fail with the given text, which reaches
  // the page unchanged.
  app->desktop().fail_next("window_info", "the window system is gone");
  EXPECT_EQ(refused("plugin:window|title"), "the window system is gone");
}

TEST_F(WindowFeature, MonitorsThePointerAndTheMonitorOfAWindowOrPoint) {
  app->desktop().set_monitors({kLeft, kRight});
  app->desktop().set_pointer({-5, 17});
  const Json left = Json::parse(R"({"name":"left","position":{"x":-1280,"y":0},"size":{"width":1280,"height":1024},
      "scaleFactor":1.0,"workArea":{"position":{"x":-1280,"y":0},"size":{"width":1280,"height":984}}})");
  const Json right = Json::parse(R"({"name":null,"position":{"x":0,"y":0},"size":{"width":3840,"height":2160},
      "scaleFactor":2.0,"workArea":{"position":{"x":0,"y":0},"size":{"width":3840,"height":2160}}})");
  EXPECT_EQ(ok("plugin:window|available_monitors"), Json({left, right}));
  // primary_monitor answers kRight, the flagged one, even though kLeft comes first in the list.
  EXPECT_EQ(ok("plugin:window|primary_monitor"), right);
  // The pointer is answered as floating-point coordinates even though it was set from integers.
  EXPECT_EQ(ok("plugin:window|cursor_position"), Json({{"x", -5.0}, {"y", 17.0}}));
  // A point's monitor includes its left and top edges and excludes its right and bottom ones. So
  // -1 and 1023.5 lie on kLeft and 0,0 on kRight. x 3840, the right edge of kRight, lies on none
  // and is answered as null.
  EXPECT_EQ(ok("plugin:window|monitor_from_point", {{"x", -1}, {"y", 1023.5}}), left);
  EXPECT_EQ(ok("plugin:window|monitor_from_point", {{"x", 0}, {"y", 0}}), right);
  EXPECT_EQ(ok("plugin:window|monitor_from_point", {{"x", 3840}, {"y", 0}}), nullptr);

  shell::WindowInfo across;
  across.outer_position = {-1000, 100};
  across.outer_size = {1200, 600};  // its centre lies on the left monitor
  app->desktop().set_window_info("other", across);
  // current_monitor uses the window's centre: here -1000+600 = -400 and 100+300 = 400, which is on
  // kLeft. "main" at 0,0 with 1000 by 700 has its centre at 500, 350, on kRight.
  EXPECT_EQ(ok("plugin:window|current_monitor", {{"label", "other"}}), left);
  EXPECT_EQ(ok("plugin:window|current_monitor"), right);  // "main" at 0,0
}

// When a window's centre lies on no monitor, the one it overlaps most wins. The third case
// overlaps kLeft by 390 by 24 = 9360 and kRight by 10 by 300 = 3000. The fourth misses kLeft and
// overlaps kRight by 200 by 60 = 12000.
TEST(MonitorPick, WindowsOnAMonitorAcrossAnEdgeOrOffEveryOne) {
  const shell::Monitor both[] = {kLeft, kRight};
  struct Case {
    shell::Position position;
    shell::Size size;
    const char* expected;  // "" for none
  } cases[] = {
      {{10, 10}, {800, 600}, ""},           // wholly on the right one (unnamed)
      {{-900, 0}, {1000, 500}, "left"},     // centre at -400
      {{-390, 1000}, {400, 300}, "left"},   // centre below the left one, which it still overlaps more
      {{-200, 2100}, {400, 300}, ""},       // centre below both; overlaps the right one only
      {{5000, 5000}, {100, 100}, nullptr},  // off every monitor
  };
  for (const auto& c : cases) {
    auto found = shell::features::monitor_of_window(both, c.position, c.size);
    if (c.expected == nullptr) {
      EXPECT_FALSE(found) << c.position.x;
    } else {
      ASSERT_TRUE(found) << c.position.x;
      EXPECT_EQ(found->name, c.expected) << c.position.x;
    }
  }
  EXPECT_EQ(shell::features::primary_monitor(std::span(both, 1))->name, "left");  // none flagged: the first
  // An empty list has no primary monitor.
  EXPECT_FALSE(shell::features::primary_monitor({}));
}

TEST_F(WindowFeature, TheMaximizeToggleFlipsOnlyWindowsThatMayBeMaximized) {
  // Without a label the toggle acts on "main" and answers null; a second toggle restores it.
  EXPECT_EQ(ok("plugin:window|internal_toggle_maximize"), nullptr);
  EXPECT_EQ(ok("plugin:window|is_maximized"), true);
  EXPECT_EQ(ok("plugin:window|internal_toggle_maximize", {{"label", "main"}}), nullptr);
  EXPECT_EQ(ok("plugin:window|is_maximized"), false);
  // "other" was configured as not resizable, and the refusal comes before the desktop is asked:
  // its op log holds no toggle and the window stays unmaximized.
  EXPECT_EQ(refused("plugin:window|internal_toggle_maximize", {{"label", "other"}}),
            "the window other cannot be maximized");
  auto other = app->desktop().window("other");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->maximized);
  EXPECT_EQ(std::count(other->ops.begin(), other->ops.end(), "toggle_maximize"), 0);
}

TEST_F(WindowFeature, WebviewsByLabelAndTheirDeveloperTools) {
  shell::WindowInfo other;
  other.webview_position = {0, 48};
  other.webview_size = {800, 552};
  app->desktop().set_window_info("other", other);
  // Each window carries one webview with the same label.
  EXPECT_EQ(ok("plugin:webview|get_all_webviews"),
            Json::parse(R"([{"label":"main","windowLabel":"main"},{"label":"other","windowLabel":"other"}])"));
  EXPECT_EQ(ok("plugin:webview|webview_position", {{"label", "other"}}), Json({{"x", 0}, {"y", 48}}));
  EXPECT_EQ(ok("plugin:webview|webview_size", {{"label", "other"}}), Json({{"width", 800}, {"height", 552}}));
  // The webview of "main" was not scripted, so its size matches the 1000 by 700 window from the
  // config.
  EXPECT_EQ(ok("plugin:webview|webview_size"), Json({{"width", 1000}, {"height", 700}}));

  // The developer-tools toggle flips the desktop's devtools_open flag on each call. A desktop
  // failure is passed to the page as the refusal text.
  EXPECT_EQ(ok("plugin:webview|internal_toggle_devtools"), nullptr);
  EXPECT_TRUE(app->desktop().window("main")->devtools_open);
  EXPECT_EQ(ok("plugin:webview|internal_toggle_devtools", {{"label", "main"}}), nullptr);
  EXPECT_FALSE(app->desktop().window("main")->devtools_open);
  app->desktop().fail_next("toggle_devtools", "the developer tools are not part of this build");
  EXPECT_EQ(refused("plugin:webview|internal_toggle_devtools"), "the developer tools are not part of this build");
}

}  // namespace
