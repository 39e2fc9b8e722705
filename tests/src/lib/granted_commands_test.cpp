// Every shell command that the page capability grants reaches a handler in the assembled program.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "src/config/app_context.hpp"
#include "src/config/capability.hpp"
#include "src/lib/run.hpp"
#include "tests/support/running_app.hpp"

namespace {

// Granted, but built elsewhere and not here yet; each name leaves this list when its handler lands.
const std::set<std::string> kNotYetBuilt = [] {
  std::set<std::string> names;
  auto add = [&](std::string_view feature, std::initializer_list<const char*> commands) {
    for (const char* c : commands) names.insert("plugin:" + std::string(feature) + "|" + c);
  };
  add("window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                 "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                 "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                 "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                 "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                 "title"});
  add("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  return names;
}();

TEST(GrantedCommands, EachReachesAHandlerThatAnswersOrNamesTheMissingArgument) {
  test_support::isolate_user_folders();
  auto builder = vorlix_lib::make_builder();
  builder.args({"/usr/bin/vorlix"});
  test_support::RunningApp app(std::move(builder), vorlix_lib::build_app_context());
  ASSERT_TRUE(app.running()) << app.build_error();
  // The two file dialogs that empty arguments open are cancelled by the scripted user.
  app.desktop().answer_next_dialog(shell::headless::DialogAnswer::cancel());
  app.desktop().answer_next_dialog(shell::headless::DialogAnswer::cancel());

  for (std::string_view name : vorlix_lib::kGrantedCommands) {
    const std::string command(name);
    const auto answer = app.call("main", command);
    const std::string not_found = "\"Command " + command + " not found\"";
    if (kNotYetBuilt.contains(command)) {
      EXPECT_EQ(answer.json, not_found) << command << " has a handler now: take it off the not-yet-built list";
      continue;
    }
    EXPECT_TRUE(answer.ok || answer.json.starts_with("\"invalid args `")) << command << " answered " << answer.json;
  }
}

}  // namespace
