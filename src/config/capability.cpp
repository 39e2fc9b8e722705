/*
 * Defines which page commands are allowed and from where. kGrantedCommands lists command names of
 * the form "plugin:<name>|<command>". page_capability gives each name the same five grants: one
 * for local content and four for remote patterns built from FrontendOrigin and
 * SecondServiceOrigin. It also attaches the file-system scope under "fs". remote() compiles each
 * pattern and ends start-up through shell::fatal if one does not compile.
 */
#include "src/config/capability.hpp"

#include <string>

#include "shell/core/app.hpp"
#include "src/config/app_context.hpp"

namespace vorlix_lib {

// Declared with a fixed size, so adding or removing a command means changing that size as well; a
// list longer than the size does not compile. Each entry becomes a key of granted_commands in
// page_capability.
const std::array<std::string_view, 136> kGrantedCommands = {"plugin:app|bundle_type",
                                                            "plugin:app|identifier",
                                                            "plugin:app|name",
                                                            "plugin:app|register_listener",
                                                            "plugin:app|remove_listener",
                                                            "plugin:app|shell_version",
                                                            "plugin:app|supports_multiple_windows",
                                                            "plugin:app|version",
                                                            "plugin:clipboard-manager|write_text",
                                                            "plugin:deep-link|get_current",
                                                            "plugin:dialog|message",
                                                            "plugin:dialog|open",
                                                            "plugin:dialog|save",
                                                            "plugin:event|emit",
                                                            "plugin:event|emit_to",
                                                            "plugin:event|listen",
                                                            "plugin:event|unlisten",
                                                            "plugin:fs|exists",
                                                            "plugin:fs|mkdir",
                                                            "plugin:fs|open",
                                                            "plugin:fs|read_dir",
                                                            "plugin:fs|read_file",
                                                            "plugin:fs|read_text_file",
                                                            "plugin:fs|read_text_file_lines",
                                                            "plugin:fs|read_text_file_lines_next",
                                                            "plugin:fs|write",
                                                            "plugin:fs|write_file",
                                                            "plugin:http|fetch",
                                                            "plugin:http|fetch_cancel",
                                                            "plugin:http|fetch_cancel_body",
                                                            "plugin:http|fetch_read_body",
                                                            "plugin:http|fetch_send",
                                                            "plugin:image|from_bytes",
                                                            "plugin:image|from_path",
                                                            "plugin:image|new",
                                                            "plugin:image|rgba",
                                                            "plugin:image|size",
                                                            "plugin:menu|append",
                                                            "plugin:menu|create_default",
                                                            "plugin:menu|get",
                                                            "plugin:menu|insert",
                                                            "plugin:menu|is_checked",
                                                            "plugin:menu|is_enabled",
                                                            "plugin:menu|items",
                                                            "plugin:menu|new",
                                                            "plugin:menu|popup",
                                                            "plugin:menu|prepend",
                                                            "plugin:menu|remove",
                                                            "plugin:menu|remove_at",
                                                            "plugin:menu|set_accelerator",
                                                            "plugin:menu|set_as_app_menu",
                                                            "plugin:menu|set_as_help_menu_for_nsapp",
                                                            "plugin:menu|set_as_window_menu",
                                                            "plugin:menu|set_as_windows_menu_for_nsapp",
                                                            "plugin:menu|set_checked",
                                                            "plugin:menu|set_enabled",
                                                            "plugin:menu|set_icon",
                                                            "plugin:menu|set_text",
                                                            "plugin:menu|text",
                                                            "plugin:notification|batch",
                                                            "plugin:notification|cancel",
                                                            "plugin:notification|check_permissions",
                                                            "plugin:notification|create_channel",
                                                            "plugin:notification|delete_channel",
                                                            "plugin:notification|get_active",
                                                            "plugin:notification|get_pending",
                                                            "plugin:notification|is_permission_granted",
                                                            "plugin:notification|list_channels",
                                                            "plugin:notification|notify",
                                                            "plugin:notification|permission_state",
                                                            "plugin:notification|register_action_types",
                                                            "plugin:notification|register_listener",
                                                            "plugin:notification|remove_active",
                                                            "plugin:notification|request_permission",
                                                            "plugin:notification|show",
                                                            "plugin:os|arch",
                                                            "plugin:os|exe_extension",
                                                            "plugin:os|family",
                                                            "plugin:os|locale",
                                                            "plugin:os|os_type",
                                                            "plugin:os|platform",
                                                            "plugin:os|version",
                                                            "plugin:path|basename",
                                                            "plugin:path|dirname",
                                                            "plugin:path|extname",
                                                            "plugin:path|is_absolute",
                                                            "plugin:path|join",
                                                            "plugin:path|normalize",
                                                            "plugin:path|resolve",
                                                            "plugin:path|resolve_directory",
                                                            "plugin:resources|close",
                                                            "plugin:shell|open",
                                                            "plugin:tray|get_by_id",
                                                            "plugin:tray|new",
                                                            "plugin:tray|remove_by_id",
                                                            "plugin:tray|set_icon",
                                                            "plugin:tray|set_icon_as_template",
                                                            "plugin:tray|set_icon_with_as_template",
                                                            "plugin:tray|set_menu",
                                                            "plugin:tray|set_show_menu_on_left_click",
                                                            "plugin:tray|set_temp_dir_path",
                                                            "plugin:tray|set_title",
                                                            "plugin:tray|set_tooltip",
                                                            "plugin:tray|set_visible",
                                                            "plugin:webview|get_all_webviews",
                                                            "plugin:webview|internal_toggle_devtools",
                                                            "plugin:webview|webview_position",
                                                            "plugin:webview|webview_size",
                                                            "plugin:window|activity_name",
                                                            "plugin:window|available_monitors",
                                                            "plugin:window|current_monitor",
                                                            "plugin:window|cursor_position",
                                                            "plugin:window|get_all_windows",
                                                            "plugin:window|inner_position",
                                                            "plugin:window|inner_size",
                                                            "plugin:window|internal_toggle_maximize",
                                                            "plugin:window|is_always_on_top",
                                                            "plugin:window|is_closable",
                                                            "plugin:window|is_decorated",
                                                            "plugin:window|is_enabled",
                                                            "plugin:window|is_focused",
                                                            "plugin:window|is_fullscreen",
                                                            "plugin:window|is_maximizable",
                                                            "plugin:window|is_maximized",
                                                            "plugin:window|is_minimizable",
                                                            "plugin:window|is_minimized",
                                                            "plugin:window|is_resizable",
                                                            "plugin:window|is_visible",
                                                            "plugin:window|monitor_from_point",
                                                            "plugin:window|outer_position",
                                                            "plugin:window|outer_size",
                                                            "plugin:window|primary_monitor",
                                                            "plugin:window|scale_factor",
                                                            "plugin:window|scene_identifier",
                                                            "plugin:window|theme",
                                                            "plugin:window|title"};

namespace {

// All five grants share these fixed fields and differ only in the GrantContext passed in.
shell::CommandGrant grant(shell::GrantContext context) {
  return shell::CommandGrant{std::nullopt, {"*"}, {}, std::move(context)};
}

// Wraps a compiled pattern in a context of kind Remote.
shell::GrantContext remote(std::string text) {
  auto pattern = shell::compile_remote_pattern(std::move(text));
  // The pattern texts are build constants; one that does not compile stops start-up.
  if (!pattern) shell::fatal("a page capability pattern does not compile: " + pattern.error());
  return shell::GrantContext{shell::GrantContext::Kind::Remote, std::move(*pattern)};
}

}  // namespace

shell::PageCapability page_capability(shell::Json fs_scope) {
  // The five grants every command carries; compiled once and shared by all commands.
  const std::vector<shell::CommandGrant> grants = {
      grant({shell::GrantContext::Kind::Local, std::nullopt}), grant(remote(std::string(FrontendOrigin) + "**")),
      grant(remote(std::string(FrontendOrigin) + "*")),        grant(remote(std::string(SecondServiceOrigin) + "**")),
      grant(remote(std::string(SecondServiceOrigin) + "*")),
  };
  shell::PageCapability capability;
  // Each listed name is keyed to the same set of five grants.
  for (std::string_view name : kGrantedCommands) capability.granted_commands.emplace(std::string(name), grants);
  // The scope passed in is moved into the capability under the "fs" key.
  capability.plugin_scopes.emplace("fs", std::move(fs_scope));
  capability.app_commands_checked = false;
  return capability;
}

}  // namespace vorlix_lib
