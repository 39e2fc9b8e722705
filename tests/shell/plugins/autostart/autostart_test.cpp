/*
 * Checks the XDG autostart entry text, its Exec quoting and the rule that decides whether an entry
 * counts as enabled. It then checks the Windows Run-key value and its enabled rule, and finally
 * the autostart plug-in end to end against a private config folder. The text helpers are tested
 * alone. The round trips read Exec back with the test_support parsers to show that every argument
 * survives quoting.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/plugins/autostart/autostart_plugin.hpp"
#include "shell/plugins/autostart/run_key.hpp"
#include "shell/plugins/autostart/xdg_entry.hpp"
#include "tests/support/desktop_exec.hpp"
#include "tests/support/one_window.hpp"
#include "tests/support/running_app.hpp"

namespace {

namespace fs = std::filesystem;

TEST(XdgAutostartEntry, QuotesWhatTheExecRulesReserveAndReadsBackTheSameArguments) {
  const std::vector<std::pair<std::string, std::string>> quoting = {
      {"/usr/bin/vorlix", "/usr/bin/vorlix"},
      {"--minimized", "--minimized"},
      {"/opt/My Apps/vorlix", "\"/opt/My Apps/vorlix\""},
      {"/opt/a$b", "\"/opt/a\\$b\""},
      {"/opt/x\"y`z\\w", "\"/opt/x\\\"y\\`z\\\\w\""},
      {"/opt/100%/v", "/opt/100%%/v"},
      {"/opt/it's (new)/v", "\"/opt/it's (new)/v\""},
      {"", "\"\""},
  };
  for (const auto& [arg, exec] : quoting) EXPECT_EQ(shell::plugins::exec_argument(arg), exec) << arg;

  EXPECT_EQ(shell::plugins::autostart_entry_text("Vorlix", "/opt/My Apps/vorlix", {"--minimized"}),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Vorlix\nExec=\"/opt/My Apps/vorlix\" --minimized\n"
            "Terminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n");

  // Paths with control characters and non-ASCII letters must read back as exactly the same two
  // arguments.
  for (const std::string program :
       {"/usr/bin/vorlix", "/opt/My Apps/vorlix", "/a/b$c/`x`\"q\\/100%/v", "/tmp/new\nline\ttab/v", "/tmp/ä ö/v"}) {
    const auto text = shell::plugins::autostart_entry_text("Vorlix", program, {"--minimized"});
    auto exec = test_support::desktop_entry_value(text, "Exec");
    ASSERT_TRUE(exec) << text;
    EXPECT_EQ(test_support::exec_arguments(*exec), (std::vector<std::string>{program, "--minimized"})) << *exec;
  }
}

// Hidden=true or X-GNOME-Autostart-enabled=false inside the [Desktop Entry] group switches an
// entry off. Spaces around = and a CRLF ending are tolerated, while the key is case-sensitive.
// Other groups and comment lines are ignored, and empty text counts as enabled.
TEST(XdgAutostartEntry, CountsUnlessHiddenOrSwitchedOffInItsOwnGroup) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"[Desktop Entry]\nExec=v\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nhidden=true\n", true},
      {"[Desktop Entry]\n[Desktop Action x]\nHidden=true\n", true},
      {"# Hidden=true\n[Desktop Entry]\n", true},
      {"", true},
  };
  for (const auto& [text, enabled] : cases) EXPECT_EQ(shell::plugins::autostart_entry_enabled(text), enabled) << text;
}

TEST(WindowsRunKey, ValueApprovalAndTheEnabledRule) {
  namespace rk = shell::plugins::run_key;
  // The program is always quoted. In these cases an argument is quoted when it holds a space or a
  // quote or is empty, an inner quote gets a backslash, and a trailing backslash outside quotes is
  // left as it is.
  EXPECT_EQ(rk::run_value("C:\\Program Files\\Vorlix\\Vorlix.exe", {"--minimized"}),
            "\"C:\\Program Files\\Vorlix\\Vorlix.exe\" --minimized");
  EXPECT_EQ(rk::run_value("C:\\V.exe", {"a b", "x\"y", "end\\", ""}), "\"C:\\V.exe\" \"a b\" \"x\\\"y\" end\\ \"\"");
  const auto approved = rk::approved_value();
  EXPECT_EQ(std::vector<std::uint8_t>(approved.begin(), approved.end()),
            (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    rk::RunValue run;
    std::optional<Bytes> approval;
    bool enabled;
  };
  // A missing value, or one of another type, is not enabled here. Text with no approval, or an
  // approval shorter than eight bytes, is enabled. In the longer cases it is enabled exactly when
  // the last eight bytes are all zero.
  const std::vector<Case> cases = {
      {rk::RunValue::Text, std::nullopt, true},
      {rk::RunValue::Text, Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {rk::RunValue::Text, Bytes{6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},  // only the last eight bytes count
      {rk::RunValue::Text, Bytes{3, 0, 0, 0, 0x9a, 0x1f, 0, 0, 0, 0, 0, 0}, false},
      {rk::RunValue::Text, Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
      {rk::RunValue::Text, Bytes{0, 0, 0, 0, 0, 0, 0, 0}, true},
      {rk::RunValue::Text, Bytes{1, 2, 3, 4, 5, 6, 7}, true},  // shorter than eight
      {rk::RunValue::Text, Bytes{}, true},
      {rk::RunValue::Missing, std::nullopt, false},
      {rk::RunValue::OtherType, Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    std::optional<std::span<const std::uint8_t>> approval;
    if (c.approval) approval = std::span<const std::uint8_t>(*c.approval);
    EXPECT_EQ(rk::is_enabled(c.run, approval), c.enabled) << "case " << i;
  }
}

// The plug-in with its XDG store in a private config home.
TEST(AutostartPlugin, EnableIsEnabledDisableAndDisableAgain) {
  // The private root's config folder receives the entry, named after the app's identifier.
  const fs::path root = test_support::isolate_user_folders();
  shell::Builder builder;
  builder.plugin(std::make_unique<shell::plugins::AutostartPlugin>(std::vector<std::string>{"--minimized"}));
  test_support::RunningApp app(std::move(builder), test_support::one_window_context("Vorlix", "de.vorlix.companion"));
  ASSERT_TRUE(app.running()) << app.build_error();
  auto* plugin = shell::plugins::autostart(app.app());
  ASSERT_TRUE(plugin);
  const fs::path entry = root / "config" / "autostart" / "de.vorlix.companion.desktop";

  EXPECT_EQ(plugin->is_enabled(), false);
  ASSERT_TRUE(plugin->enable());
  EXPECT_EQ(plugin->is_enabled(), true);
  std::stringstream text;
  text << std::ifstream(entry).rdbuf();
  auto exec = test_support::desktop_entry_value(text.str(), "Exec");
  ASSERT_TRUE(exec) << text.str();
  // enable writes Exec as the running executable, read from /proc/self/exe, followed by the
  // arguments given to the plug-in.
  EXPECT_EQ(test_support::exec_arguments(*exec),
            (std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(), "--minimized"}));

  // Switched off by the desktop's settings: still there, not enabled; enabling again writes it afresh.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(plugin->is_enabled(), false);
  ASSERT_TRUE(plugin->enable());
  EXPECT_EQ(plugin->is_enabled(), true);

  ASSERT_TRUE(plugin->disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(plugin->is_enabled(), false);
  // A second disable fails because the entry is already gone, and it reports the system's error
  // text.
  auto again = plugin->disable();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No such file or directory (os error 2)");

  // A folder where the entry should be: the question fails with the system's text.
  fs::create_directories(entry);
  auto broken = plugin->is_enabled();
  // The earlier checks compared the answer's value with false; this one checks that the answer
  // holds an error.
  EXPECT_FALSE(broken);
}

}  // namespace
