/*
 * Checks the os plugin's two text helpers, one reading values out of os-release text and one
 * turning POSIX locale names into language tags. Then runs the plugin's commands in an app and
 * compares the answers with this machine.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include "shell/plugins/os/os_info.hpp"
#include "shell/plugins/os/os_plugin.hpp"
#include "tests/support/running_app.hpp"

namespace {

namespace os = shell::plugins::os;

// Values may be in double or single quotes, \" inside double quotes becomes a quote, an empty
// value gives "", and a key is matched whole, so "VERSION" does not find VERSION_ID.
TEST(OsInfo, OsReleaseValues) {
  const std::string text =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME='Debian'\nVERSION_ID=\"12\"\nID=debian\n"
      "BUILD_ID=\"a\\\"b\"\nVERSION_CODENAME=\n";
  EXPECT_EQ(os::os_release_value(text, "VERSION_ID"), "12");
  EXPECT_EQ(os::os_release_value(text, "ID"), "debian");
  EXPECT_EQ(os::os_release_value(text, "NAME"), "Debian");
  EXPECT_EQ(os::os_release_value(text, "BUILD_ID"), "a\"b");
  EXPECT_EQ(os::os_release_value(text, "VERSION_CODENAME"), "");
  EXPECT_FALSE(os::os_release_value(text, "VERSION"));
}

// Encoding and modifier are dropped, except @latin, which becomes the script Latn. C, POSIX and
// empty give no tag. The language must be two or three letters and the region two letters or three
// digits, so d_DE, de_DEU and 1a_DE fail.
TEST(OsInfo, PosixLocalesAsLanguageTags) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"de_DE.UTF-8", "de-DE"},      {"pt_BR", "pt-BR"},         {"en_US.utf8@euro", "en-US"},
      {"sr_RS@latin", "sr-Latn-RS"}, {"es_419.UTF-8", "es-419"}, {"fr", "fr"},
      {"ast_ES", "ast-ES"},          {"C", std::nullopt},        {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},       {"", std::nullopt},         {"d_DE", std::nullopt},
      {"de_DEU", std::nullopt},      {"1a_DE", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(os::bcp47_from_posix(in), out) << in;
}

TEST(OsPlugin, AnswersForThisSystem) {
  test_support::isolate_user_folders();
  ::setenv("LC_ALL", "", 1);
  ::setenv("LC_MESSAGES", "de_AT.UTF-8", 1);
  auto ctx = test_support::one_window_context("Test", "test.os");
  shell::Builder b;
  b.plugin(shell::plugins::os_plugin());
  test_support::RunningApp app(std::move(b), std::move(ctx));
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  const std::pair<const char*, std::string> cases[] = {
      {"platform", "\"linux\""},
      {"os_type", "\"linux\""},
      {"family", "\"unix\""},
      {"exe_extension", "\"\""},
      {"locale", "\"de-AT\""},
      {"arch", std::string_view(u.machine) == "x86_64" ? "\"x86_64\"" : "\"" + std::string(u.machine) + "\""},
  };
  for (const auto& [command, expected] : cases)
    EXPECT_EQ(app.call("main", std::string("plugin:os|") + command).json, expected) << command;
  const auto version = app.call("main", "plugin:os|version");
  // Only checks that some JSON string longer than its two quotes came back, since the version
  // differs from machine to machine.
  EXPECT_TRUE(version.ok && version.json.size() > 2) << version.json;
  ::unsetenv("LC_MESSAGES");
}

}  // namespace
