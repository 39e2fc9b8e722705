/*
 * Declares the data a program hands the shell at start-up. AppContext bundles it: the AppConfig
 * with its identity, window list, security settings and plug-in settings, plus assets, icons,
 * package metadata and a shared access authority. Byte data in icons and assets is held by span
 * and so is only viewed, never copied or owned.
 */
#pragma once
// What a program hands the shell at start-up: its configuration, icons, package data and access authority.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::json;

// Only declared here; AppContext holds it through a shared pointer to const, so this header needs
// no definition.
class AccessAuthority;

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the application's folders
};

struct WindowConfig {
  std::string label = "main";
  std::string title = "Shell";
  std::string url = "index.html";  // app-relative, resolved against the frontend address, or absolute
  double width = 800.0;
  double height = 600.0;
  // Each bound or position is unset unless given.
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool create = true;
  bool drag_drop_enabled = true;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool shadow = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  bool general_autofill_enabled = true;
  std::optional<std::string> data_directory;  // none: the local application folder
};

// Selects how the page bridge is set up; Plain is the default.
enum class BridgePattern { Plain, Isolation };

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  BridgePattern pattern = BridgePattern::Plain;
  bool with_global_api = false;
  std::vector<std::string> capabilities;  // empty: every capability applies
  // Header name and value pairs, kept in the order given.
  std::vector<std::pair<std::string, std::string>> headers;
};

// Plug-in settings by plug-in name, in insertion order.
using PluginSettings = std::vector<std::pair<std::string, Json>>;

struct AppConfig {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  SecuritySettings security;
  std::vector<std::string> bundle_icons;
  std::string frontend_url;
  std::string development_url;
  // A vector of pairs rather than a map, so insertion order is kept and the same name can appear
  // more than once.
  PluginSettings plugins;

  // Linear search that returns the first entry with this name, so a later duplicate is never seen.
  // Returns nullptr when the name is absent. The pointer refers into plugins and is invalidated by
  // any change to that vector.
  const Json* plugin_settings(std::string_view name) const {
    for (const auto& [key, value] : plugins)
      if (key == name) return &value;
    return nullptr;
  }
};

struct SemVer {
  // Numeric parts are unsigned 64-bit; pre and build hold the text after "-" and "+", empty when
  // absent.
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;
  std::string build;
};

// major.minor.patch[-pre][+build]
std::expected<SemVer, std::string> parse_semver(std::string_view text);

struct PackageMeta {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string short_name;
};

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // refers to constant data; never owned
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Asset {
  std::string path;
  std::string mime;
  // A std::span does not own its bytes, so the data it views must outlive the Asset.
  std::span<const std::uint8_t> bytes;
};

struct AppContext {
  AppConfig config;
  std::vector<Asset> assets;
  WindowIcon default_window_icon;
  std::optional<WindowIcon> app_icon;
  std::optional<WindowIcon> tray_icon;
  PackageMeta package;
  // Shared and const, so windows and calls can consult the same authority without changing it.
  std::shared_ptr<const AccessAuthority> authority;
  // Unset means no scripts were given, which differs from an empty list.
  std::optional<std::vector<std::string>> global_api_scripts;
};

}  // namespace shell
