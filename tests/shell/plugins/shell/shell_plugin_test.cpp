/*
 * Checks the shell plugin's open rule case by case, then the open command in a running app with
 * and without the "open" setting. The headless desktop records what it was asked to open
 * externally, so the tests can see that refused addresses never reach it. The first app test also
 * checks that the plugin adds a script calling the open command to the pages.
 */
#include <gtest/gtest.h>

#include "shell/plugins/shell/shell_plugin.hpp"
#include "tests/support/running_app.hpp"

namespace {

// As the cases show, only lowercase http:, https:, mailto: and tel: at the very start pass. The
// next character must be a letter (non-ASCII too), digit or underscore, and one character alone
// after the scheme is refused. Other schemes, leading space and a leading + or - are refused.
TEST(OpenRule, AdmitsOnlyTheFourSchemesFollowedByAWordCharacter) {
  struct {
    const char* address;
    bool admitted;
  } cases[] = {
      {"https://example.com/", true},
      {"http://a/", true},
      {"https://ab", true},
      {"https://a", false},
      {"https://", false},
      {"https://-x.example/", false},
      {"https://_x", true},
      {"https://1.2.3.4/", true},
      {"https://ünïcode.de/", true},
      {"https://日本.jp/", true},
      {"HTTPS://example.com/", false},
      {" https://example.com/", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/", false},
      {"javascript:alert(1)", false},
      {"mailto:anna@example.com", true},
      {"mailto:+anna", false},
      {"tel:0301234", true},
      {"tel:+49301234", false},
      {"tel:1", false},
      {"tel:1\n", false},
      {"tel:12\n", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::plugins::open_rule_admits(c.address), c.admitted) << c.address;
}

struct ShellOpen : ::testing::Test {
  void SetUp() override { test_support::isolate_user_folders(); }
  // The settings go into the config under the plugin name "shell", which is where the plugin reads
  // its "open" switch.
  std::unique_ptr<test_support::RunningApp> start(shell::Json settings) {
    shell::AppContext ctx;
    ctx.config.identity = {"Test", "1.0.0", "test.shell.open"};
    ctx.config.windows.push_back(shell::WindowConfig{});
    ctx.config.frontend_url = "https://app.example.test/";
    ctx.config.plugins.emplace_back("shell", std::move(settings));
    shell::Builder b;
    b.plugin(shell::plugins::shell_plugin());
    return std::make_unique<test_support::RunningApp>(std::move(b), std::move(ctx));
  }
};

TEST_F(ShellOpen, HandsAdmittedAddressesToTheSystem) {
  auto app = start(shell::Json{{"open", true}});
  // An admitted address answers null and is passed on to the desktop.
  EXPECT_EQ(app->call("main", "plugin:shell|open", R"({"path":"https://example.com/help"})").json, "null");
  auto refused = app->call("main", "plugin:shell|open", R"({"path":"file:///etc/passwd"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.json.find("not allowed by the open rule"), std::string::npos);
  // Only the admitted address reached the desktop; the refused one never did.
  EXPECT_EQ(app->desktop().opened_externally(), std::vector<std::string>{"https://example.com/help"});
  // The link script is part of every page.
  const auto& scripts = app->desktop().settings().page_scripts;
  // Any page script that calls plugin:shell|open counts as the link script.
  EXPECT_TRUE(std::any_of(scripts.begin(), scripts.end(),
                          [](const std::string& s) { return s.find("plugin:shell|open") != std::string::npos; }));
}

TEST_F(ShellOpen, WithoutTheOpenSettingNothingOpens) {
  // An empty settings object leaves the open setting off, so even an admitted address is refused.
  auto app = start(shell::Json::object());
  EXPECT_FALSE(app->call("main", "plugin:shell|open", R"({"path":"https://example.com/"})").ok);
  EXPECT_TRUE(app->desktop().opened_externally().empty());
}

}  // namespace
