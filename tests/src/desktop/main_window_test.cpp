#include "src/desktop/quick_capture.hpp"
#include "tests/src/desktop/desktop_fixture.hpp"

namespace {

class MainWindow : public desktop_test::Desktop {};

TEST_F(MainWindow, CloseHidesMainWhileCloseToTrayIsSet) {
  start();
  // true here means the window is kept but hidden; the false below means the window is gone.
  EXPECT_TRUE(desktop().request_close("main").get());
  EXPECT_FALSE(desktop().window("main")->visible);
  EXPECT_EQ(app_->call("main", "focus_main_window").json, "null");
  EXPECT_TRUE(desktop().window("main")->visible);
  set_close_to_tray(false);
  EXPECT_FALSE(desktop().request_close("main").get());
  EXPECT_FALSE(desktop().window("main"));
}

TEST_F(MainWindow, QuickIsAlwaysHiddenAndOtherWindowsClose) {
  start();
  set_close_to_tray(false);
  on_main([](const shell::AppHandle& app) {
    vorlix_lib::desktop::open_quick_capture(app);
    shell::WindowOptions other;
    other.label = "other";
    (void)app.backend().create_window(other);
  });
  EXPECT_TRUE(desktop().request_close("quick").get());
  EXPECT_FALSE(desktop().window("quick")->visible);
  EXPECT_FALSE(desktop().request_close("other").get());
}

TEST_F(MainWindow, FocusRestoresAMinimizedMain) {
  start();
  // Minimized directly through the window handle, not through a command.
  on_main([](const shell::AppHandle& app) { (void)app.window("main")->minimize(); });
  EXPECT_EQ(app_->call("main", "focus_main_window").json, "null");
  auto main = desktop().window("main");
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
  auto ops = main->ops;
  // The last three window operations, in this order: show, then unminimize, then focus.
  EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
            (std::vector<std::string>{"show", "unminimize", "focus"}));
}

TEST_F(MainWindow, OpenModuleRouteHidesQuickAndSendsThePathUnchanged) {
  start();
  ASSERT_TRUE(desktop().listen("main", "vorlix://navigate").get().ok);
  on_main([](const shell::AppHandle& app) { vorlix_lib::desktop::open_quick_capture(app); });
  ASSERT_TRUE(desktop().wait_loaded("quick"));
  ASSERT_TRUE(desktop().listen("quick", "vorlix://navigate").get().ok);
  on_main([](const shell::AppHandle& app) { (void)app.window("main")->hide(); });
  // A query and fragment, an empty path, and non-ASCII text with quotes must each arrive unchanged
  // after the JSON round trip.
  for (const char* path : {"/tasks?id=4#x", "", "ä \"quoted\""}) {
    auto answer = app_->call("quick", "open_module_route", shell::Json({{"path", path}}).dump());
    EXPECT_EQ(answer.json, "null");
    // Lets the emitted event reach the listeners before their event lists are read.
    app_->settle();
    auto events = desktop().events("main");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "vorlix://navigate");
    EXPECT_EQ(shell::Json::parse(events.back().payload), path);
    EXPECT_EQ(desktop().events("quick").size(), events.size());  // every listener gets it
  }
  EXPECT_FALSE(desktop().window("quick")->visible);
  EXPECT_TRUE(desktop().window("main")->visible);
  // A call without the path field is refused.
  EXPECT_FALSE(app_->call("main", "open_module_route", "{}").ok);
}

TEST_F(MainWindow, OpenModuleRouteWithoutMainSendsNothing) {
  start();
  on_main([](const shell::AppHandle& app) { vorlix_lib::desktop::open_quick_capture(app); });
  ASSERT_TRUE(desktop().wait_loaded("quick"));
  ASSERT_TRUE(desktop().listen("quick", "vorlix://navigate").get().ok);
  set_close_to_tray(false);
  ASSERT_FALSE(desktop().request_close("main").get());
  // Even with "main" gone, the command answers null and hides "quick", but no navigate event is
  // sent, not even to quick's own listener.
  EXPECT_EQ(app_->call("quick", "open_module_route", R"({"path":"/x"})").json, "null");
  app_->settle();
  EXPECT_TRUE(desktop().events("quick").empty());
  EXPECT_FALSE(desktop().window("quick")->visible);
}

}  // namespace
