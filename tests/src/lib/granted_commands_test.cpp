// Every shell command that the page capability grants reaches a handler in the assembled program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "src/config/app_context.hpp"
#include "src/config/capability.hpp"
#include "src/lib/run.hpp"
#include "tests/support/running_app.hpp"

namespace {

TEST(GrantedCommands, EachReachesAHandlerThatAnswersOrNamesTheMissingArgument) {
  test_support::isolate_user_folders();
  auto builder = vorlix_lib::make_builder();
  builder.args({"/usr/bin/vorlix"});
  test_support::RunningApp app(std::move(builder), vorlix_lib::build_app_context());
  ASSERT_TRUE(app.running()) << app.build_error();
  // The two file dialogs that empty arguments open are cancelled by the scripted user.
  app.desktop().answer_next_dialog(shell::headless::DialogAnswer::cancel());
  app.desktop().answer_next_dialog(shell::headless::DialogAnswer::cancel());
  // The window commands read the desktop's pointer and monitors.
  app.desktop().set_pointer({10, 20});
  app.desktop().set_monitors({shell::Monitor{"one", {0, 0}, 1920, 1080, 1.0}});

  for (std::string_view name : vorlix_lib::kGrantedCommands) {
    const std::string command(name);
    const auto answer = app.call("main", command);
    EXPECT_TRUE(answer.ok || answer.json.starts_with("\"invalid args `")) << command << " answered " << answer.json;
  }
}

// The pages' reference of a feature lists exactly the commands that pages are granted of it, one table row each.
TEST(GrantedCommands, TheWindowAndWebviewDocumentsListEachGrantedCommand) {
  for (const std::string feature : {"window", "webview"}) {
    std::ifstream in(std::filesystem::path(DOCS_DIR) / (feature + ".md"));
    std::stringstream text;
    text << in.rdbuf();
    const std::string doc = text.str();
    ASSERT_FALSE(doc.empty()) << feature;
    std::set<std::string> documented;
    const std::regex row(R"(\n\| `([a-z_]+)` \|)");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), row); it != std::sregex_iterator(); ++it)
      documented.insert((*it)[1]);
    std::set<std::string> granted;
    const std::string prefix = "plugin:" + feature + "|";
    for (std::string_view name : vorlix_lib::kGrantedCommands)
      if (name.starts_with(prefix)) granted.insert(std::string(name.substr(prefix.size())));
    EXPECT_EQ(documented, granted) << feature;
  }
}

}  // namespace
