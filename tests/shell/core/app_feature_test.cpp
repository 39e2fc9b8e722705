/*
 * Tests two things: how bundle_type decides between a Debian package and a build from dpkg list
 * files, and the plugin:app commands that a running two-window app answers to its page. The
 * fixture builds a fresh RunningApp for each test, adding a second window labelled other. It waits
 * for that window to load, so close requests and run events can name it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "shell/core/app_feature.hpp"
#include "tests/support/running_app.hpp"

namespace {

// bundle_type gives deb only when the list file named after the package holds the executable path
// as a whole line. A different path gives build, and so does an unknown package name. A path that
// only begins with a listed one also gives build, as /usr/bin/tool2 does against /usr/bin/tool.
TEST(BundleType, DebianPackageOnlyWhenItListsTheExecutable) {
  const auto root = test_support::isolate_user_folders();
  const auto info = root / "dpkg-info";
  std::filesystem::create_directories(info);
  std::ofstream(info / "tool.list") << "/.\n/usr\n/usr/bin\n/usr/bin/tool\n";
  std::ofstream(info / "other:amd64.list") << "/usr/bin/other\n";
  EXPECT_EQ(shell::bundle_type("/usr/bin/tool", "tool", info), "deb");
  EXPECT_EQ(shell::bundle_type("/home/dev/build/tool", "tool", info), "build");
  EXPECT_EQ(shell::bundle_type("/usr/bin/tool", "missing", info), "build");
  EXPECT_EQ(shell::bundle_type("/usr/bin/tool2", "tool", info), "build");
}

struct AppFeature : ::testing::Test {
  void SetUp() override {
    test_support::isolate_user_folders();
    auto ctx = test_support::one_window_context("Tester", "test.app.feature");
    ctx.config.identity.version = "2.3.4";
    shell::WindowConfig other;
    other.label = "other";
    ctx.config.windows.push_back(other);
    app = std::make_unique<test_support::RunningApp>(shell::Builder(), std::move(ctx));
    // Waiting here means the other window's page exists before any test asks to close it.
    app->desktop().wait_loaded("other");
  }
  std::unique_ptr<test_support::RunningApp> app;
};

TEST_F(AppFeature, IdentityAndVersions) {
  const std::pair<const char*, std::string> cases[] = {
      {"name", "\"Tester\""},
      {"identifier", "\"test.app.feature\""},
      {"version", "\"2.3.4\""},
      {"shell_version", "\"" + std::string(shell::kShellVersion) + "\""},
      {"supports_multiple_windows", "true"},
      {"bundle_type", "\"build\""},
  };
  // Each plugin:app command answers with JSON text. A build run from a non-packaged path reports
  // bundle_type build.
  for (const auto& [command, expected] : cases)
    EXPECT_EQ(app->call("main", std::string("plugin:app|") + command).json, expected) << command;
}

TEST_F(AppFeature, RunEventsReachTheRegisteredPageUntilRemoved) {
  auto& desktop = app->desktop();
  ASSERT_TRUE(test_support::wait(desktop.listen("main", "app://run-event")).ok);
  auto first = app->call("main", "plugin:app|register_listener", R"({"event":"windowCloseRequested"})");
  ASSERT_TRUE(first.ok) << first.json;
  // Registering again gives the same listener.
  EXPECT_EQ(app->call("main", "plugin:app|register_listener", R"({"event":"windowCloseRequested"})").json, first.json);
  EXPECT_EQ(app->call("main", "plugin:app|register_listener", R"({"event":"exit"})").json,
            "\"unknown run event: exit\"");

  // With a windowCloseRequested listener registered, closing other is expected to give false.
  // Main's page then receives exactly one run event carrying that window's label.
  EXPECT_FALSE(desktop.request_close("other").get());
  app->settle();
  auto events = desktop.events("main");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "app://run-event");
  EXPECT_EQ(events[0].payload, R"({"event":"windowCloseRequested","label":"other"})");

  const std::string remove = R"({"event":"windowCloseRequested","id":)" + first.json + "}";
  // The first removal answers null. A second removal with the same id fails with a text naming
  // both the event and the id.
  EXPECT_EQ(app->call("main", "plugin:app|remove_listener", remove).json, "null");
  EXPECT_EQ(app->call("main", "plugin:app|remove_listener", remove).json,
            "\"no windowCloseRequested listener with the id " + first.json + "\"");
}

}  // namespace
