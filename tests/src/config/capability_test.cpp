/*
 * Checks the access table built by build_app_context: 136 granted commands, each with five grants,
 * one plugin scope for fs and 21 manifests. Every granted command, a list of ungranted ones and
 * the app's own commands are then tried from a set of caller pages in three windows, each against
 * what that caller class may do. Origins written out whole must decide the same through the plain
 * comparison as through their compiled pattern. Window label globs are checked on their own.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/core/access.hpp"
#include "shell/core/capability.hpp"
#include "src/config/app_context.hpp"
#include "src/config/capability.hpp"

namespace {

using vorlix_lib::FrontendOrigin;
using vorlix_lib::kGrantedCommands;
using vorlix_lib::SecondServiceOrigin;

// The parse result is dereferenced directly, so the origin must parse.
std::string host_of(std::string_view origin) {
  auto url = platform::url::parse(origin);
  return std::string(url->host());
}

// The refusal text, or "" when the call may go on.
std::string check(const shell::AccessAuthority& authority, std::string_view command, std::string_view page,
                  std::string_view window = "main") {
  auto frontend = platform::url::parse(FrontendOrigin);
  auto origin = shell::classify_caller(page, &*frontend);
  return shell::check_access(authority, command, window, window, origin).value_or("");
}

// Refused for every caller. The last five differ from plugin:os|arch only by case, a missing or
// doubled bar or a trailing space, so names must match byte for byte.
const char* const kNotGranted[] = {
    "plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled",
    "plugin:global-shortcut|is_registered", "plugin:global-shortcut|register", "plugin:global-shortcut|register_all",
    "plugin:global-shortcut|unregister", "plugin:global-shortcut|unregister_all", "plugin:log|log",
    "plugin:clipboard-manager|clear", "plugin:clipboard-manager|read_image", "plugin:clipboard-manager|read_text",
    "plugin:clipboard-manager|write_html", "plugin:clipboard-manager|write_image", "plugin:deep-link|is_registered",
    "plugin:deep-link|register", "plugin:deep-link|unregister", "plugin:fs|copy_file", "plugin:fs|create",
    "plugin:fs|fstat", "plugin:fs|ftruncate", "plugin:fs|lstat", "plugin:fs|read", "plugin:fs|remove",
    "plugin:fs|rename", "plugin:fs|seek", "plugin:fs|size", "plugin:fs|start_accessing_security_scoped_resource",
    "plugin:fs|stat", "plugin:fs|stop_accessing_security_scoped_resource", "plugin:fs|truncate", "plugin:fs|unwatch",
    "plugin:fs|watch", "plugin:fs|write_text_file", "plugin:os|hostname", "plugin:shell|execute", "plugin:shell|kill",
    "plugin:shell|spawn", "plugin:shell|stdin_write", "plugin:app|app_hide", "plugin:app|app_show",
    "plugin:app|default_window_icon", "plugin:app|fetch_data_store_identifiers", "plugin:app|remove_data_store",
    "plugin:app|set_app_theme", "plugin:app|set_dock_visibility", "plugin:webview|clear_all_browsing_data",
    "plugin:webview|create_webview", "plugin:webview|create_webview_window", "plugin:webview|print",
    "plugin:webview|reparent", "plugin:webview|set_webview_auto_resize", "plugin:webview|set_webview_background_color",
    "plugin:webview|set_webview_focus", "plugin:webview|set_webview_position", "plugin:webview|set_webview_size",
    "plugin:webview|set_webview_zoom", "plugin:webview|webview_close", "plugin:webview|webview_hide",
    "plugin:webview|webview_show", "plugin:window|center", "plugin:window|close", "plugin:window|create",
    "plugin:window|destroy", "plugin:window|hide", "plugin:window|maximize", "plugin:window|minimize",
    "plugin:window|request_user_attention", "plugin:window|set_always_on_bottom", "plugin:window|set_always_on_top",
    "plugin:window|set_background_color", "plugin:window|set_badge_count", "plugin:window|set_badge_label",
    "plugin:window|set_closable", "plugin:window|set_content_protected", "plugin:window|set_cursor_grab",
    "plugin:window|set_cursor_icon", "plugin:window|set_cursor_position", "plugin:window|set_cursor_visible",
    "plugin:window|set_decorations", "plugin:window|set_effects", "plugin:window|set_enabled",
    "plugin:window|set_focus", "plugin:window|set_focusable", "plugin:window|set_fullscreen", "plugin:window|set_icon",
    "plugin:window|set_ignore_cursor_events", "plugin:window|set_max_size", "plugin:window|set_maximizable",
    "plugin:window|set_min_size", "plugin:window|set_minimizable", "plugin:window|set_overlay_icon",
    "plugin:window|set_position", "plugin:window|set_progress_bar", "plugin:window|set_resizable",
    "plugin:window|set_shadow", "plugin:window|set_simple_fullscreen", "plugin:window|set_size",
    "plugin:window|set_size_constraints", "plugin:window|set_skip_taskbar", "plugin:window|set_theme",
    "plugin:window|set_title", "plugin:window|set_title_bar_style", "plugin:window|set_visible_on_all_workspaces",
    "plugin:window|show", "plugin:window|start_dragging", "plugin:window|start_resize_dragging",
    "plugin:window|toggle_maximize", "plugin:window|unmaximize", "plugin:window|unminimize",
    // Near-misses of granted names.
    "plugin:OS|arch", "plugin:os|Arch", "plugin:osarch", "plugin:os|arch ", "plugin:os||arch"};

// shell_commands says whether the caller may use the granted commands, own_commands whether it may
// use the app's own.
struct Caller {
  std::string page;
  bool shell_commands;  // the 136
  bool own_commands;
};

// The frontend may use everything. The second service, also written with a path, userinfo or an
// explicit :443, may use only the granted shell commands. Another scheme, port, subdomain or
// lookalike host, shell.localhost and data: pages get nothing.
std::vector<Caller> callers() {
  const std::string second = std::string(SecondServiceOrigin);
  const std::string second_host = host_of(SecondServiceOrigin);
  const std::string front_host = host_of(FrontendOrigin);
  return {
      {std::string(FrontendOrigin), true, true},
      {std::string(FrontendOrigin) + "deep/path?q=1#x", true, true},
      // Nothing of the shell's serves this host: from the network it is anybody's.
      {"http://shell.localhost/", false, false},
      {"https://shell.localhost:8443/page", false, false},
      {second, true, false},
      {second + "some/path/?search=1&b#hash", true, false},
      {"https://user:pass@" + second_host + "/x", true, false},
      {"https://" + second_host + ":443/", true, false},
      {"https://www." + second_host + "/", false, false},
      {"https://" + second_host + ":8443/", false, false},
      {"http://" + second_host + "/", false, false},
      {"http://" + front_host + "/", false, false},
      {"https://" + front_host + ":8443/", false, false},
      {"https://evil.example/", false, false},
      {"https://" + second_host + ".evil.example/", false, false},
      {"data:text/html,x", false, false},
  };
}

class Capability : public ::testing::Test {
 protected:
  // A fresh context for each test.
  shell::AppContext context_ = vorlix_lib::build_app_context();
  const shell::AccessAuthority& authority() const { return *context_.authority; }
};

TEST_F(Capability, TableHoldsTheGrantedCommandsInByteOrderWithFiveGrants) {
  // The authority must be the capability kind for the table to be read.
  const auto* cap = dynamic_cast<const shell::CapabilityAuthority*>(&authority());
  ASSERT_NE(cap, nullptr);
  const auto& c = cap->capability();
  EXPECT_EQ(c.granted_commands.size(), 136u);
  // The granted list must be sorted in byte order.
  EXPECT_TRUE(std::is_sorted(kGrantedCommands.begin(), kGrantedCommands.end()));
  EXPECT_TRUE(c.refused_commands.empty());
  EXPECT_TRUE(c.command_scopes.empty());
  EXPECT_EQ(c.plugin_scopes.size(), 1u);
  EXPECT_TRUE(c.plugin_scopes.contains("fs"));
  EXPECT_FALSE(c.app_commands_checked);
  EXPECT_EQ(cap->manifests().size(), 21u);
  // The five grants, in order: one for local pages, then each origin with "**" and with "*".
  const auto& grants = c.granted_commands.at("plugin:os|arch");
  ASSERT_EQ(grants.size(), 5u);
  const std::string texts[] = {"", std::string(FrontendOrigin) + "**", std::string(FrontendOrigin) + "*",
                               std::string(SecondServiceOrigin) + "**", std::string(SecondServiceOrigin) + "*"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_FALSE(grants[i].scope_ref);
    EXPECT_EQ(grants[i].window_patterns, std::vector<std::string>{"*"});
    EXPECT_TRUE(grants[i].webview_patterns.empty());
    // Only the first grant applies to local pages; the others carry the remote pattern text.
    EXPECT_EQ(grants[i].applies_to.kind == shell::GrantContext::Kind::Local, i == 0);
    if (i) {
      EXPECT_EQ(grants[i].applies_to.remote->text, texts[i]);
    }
  }
}

// Window labels "main", "quick" and "any-other" must not change any answer, since every grant's
// window pattern is "*".
TEST_F(Capability, EveryCallerClassAgainstEveryCommand) {
  for (const auto& caller : callers()) {
    for (std::string_view command : kGrantedCommands)
      for (const char* window : {"main", "quick", "any-other"})
        EXPECT_EQ(check(authority(), command, caller.page, window),
                  caller.shell_commands ? "" : "Command " + std::string(command) + " not allowed by ACL")
            << caller.page << " " << command << " in " << window;
    for (const char* command : kNotGranted)
      EXPECT_EQ(check(authority(), command, caller.page), "Command " + std::string(command) + " not allowed by ACL")
          << caller.page;
    // Even an unknown name such as no_such_command follows the own-commands rule rather than being
    // refused outright.
    for (const char* own : {"get_desktop_prefs", "get_pending_import_file", "no_such_command"})
      EXPECT_EQ(check(authority(), own, caller.page),
                caller.own_commands ? "" : "Command " + std::string(own) + " not allowed by ACL")
          << caller.page;
    // The channel through which pages collect large answers stays open to every page.
    EXPECT_EQ(check(authority(), shell::kChannelFetchCommand, caller.page), "");
  }
}

TEST_F(Capability, PlainOriginPatternsDecideAsThePatternWould) {
  // The grants of the first command in the map; index 0 is the local grant with no remote pattern,
  // so the loop starts at 1.
  const auto& grants =
      dynamic_cast<const shell::CapabilityAuthority&>(authority()).capability().granted_commands.begin()->second;
  for (std::size_t i = 1; i < grants.size(); ++i) {
    const auto& remote = *grants[i].applies_to.remote;
    ASSERT_TRUE(remote.literal) << remote.text;
    for (const auto& caller : callers()) {
      auto url = platform::url::parse(caller.page);
      ASSERT_TRUE(url);
      // remote.test must give the same answer as the compiled pattern for every caller page.
      EXPECT_EQ(remote.test(*url), remote.compiled.test(*url)) << remote.text << " " << caller.page;
    }
  }
  // A pattern with wildcards in its host keeps the full pattern test.
  auto wild = shell::compile_remote_pattern("https://*.example.test/*");
  ASSERT_TRUE(wild);
  EXPECT_FALSE(wild->literal);
  EXPECT_TRUE(wild->test(*platform::url::parse("https://a.example.test/x")));
}

// Case-sensitive and anchored at both ends. "*" matches any run, including none, "?" exactly one
// character, and an empty pattern only an empty label.
TEST(LabelGlob, MatchesWholeLabels) {
  struct {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {{"*", "main", true},    {"*", "", true},           {"main", "main", true}, {"main", "Main", false},
               {"m*", "main", true},   {"*n", "main", true},      {"m?in", "main", true}, {"m?in", "mn", false},
               {"q*k", "quick", true}, {"q*k", "quickly", false}, {"", "", true},         {"", "x", false}};
  for (const auto& c : cases)
    EXPECT_EQ(shell::label_matches(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
}

}  // namespace
