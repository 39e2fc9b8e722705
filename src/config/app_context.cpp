/*
 * Builds the AppContext the shell starts with, from compile-time constants alone. It sets the
 * product identity, one main window and the bundle icons. Both origin settings are checked first,
 * and the frontend URL is then parsed and used for the URLs and for the deep-link and shell plugin
 * settings. It also builds package metadata from the parsed version and the capability authority
 * from page_capability over the file-access scope. Any refused origin, unparsable URL or bad
 * version ends start-up through shell::fatal.
 */
#include "src/config/app_context.hpp"

#include "platform/url/url.hpp"
#include "shell/core/app.hpp"
#include "shell/core/capability.hpp"
#include "src/config/capability.hpp"
#include "src/config/file_scope.hpp"
#include "src/config/identity.hpp"
#include "src/config/origin_setting.hpp"
#include "src/config/window_icon.hpp"

namespace vorlix_lib {

namespace {

// The main window opens index.html at 1280×800 and cannot be shrunk below 375×667.
shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = std::string(kMainWindow);
  w.title = std::string(kProductName);
  w.url = "index.html";
  w.width = 1280.0;
  w.height = 800.0;
  w.min_width = 375.0;
  w.min_height = 667.0;
  return w;
}

shell::PluginSettings plugin_settings(const platform::url::Url& frontend) {
  shell::PluginSettings plugins;
  // Desktop deep links use the "vorlix" scheme; mobile links match the frontend URL's host with
  // path prefix "/".
  plugins.emplace_back("deep-link", shell::Json{
                                        {"desktop", {{"schemes", {"vorlix"}}}},
                                        {"mobile", {{{"host", std::string(frontend.host())}, {"pathPrefix", {"/"}}}}},
                                    });
  // Turns on ShellPlugin's built-in open rule; without it every "open" command is refused.
  plugins.emplace_back("shell", shell::Json{{"open", true}});
  return plugins;
}

}  // namespace

shell::AppContext build_app_context() {
  shell::AppContext ctx;
  auto& config = ctx.config;
  config.identity = {std::string(kProductName), VORLIX_VERSION, std::string(kIdentifier)};
  config.windows.push_back(main_window());
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  // Configuration refused these already; a build made some other way stops here.
  const std::pair<std::string_view, std::string_view> origins[] = {{"frontend origin", FrontendOrigin},
                                                                   {"second service origin", SecondServiceOrigin}};
  // Each origin goes through check_origin_setting, and the first refusal stops start-up with its
  // name, value and reason.
  for (auto [name, origin] : origins)
    if (auto checked = check_origin_setting(origin); !checked)
      shell::fatal("the " + std::string(name) + " \"" + std::string(origin) + "\" is refused: " + checked.error());
  auto development = platform::url::parse(FrontendOrigin);
  auto frontend = platform::url::parse(FrontendOrigin);
  if (!development || !frontend) shell::fatal("the frontend origin is not a URL");
  config.development_url = std::string(development->href());
  config.frontend_url = std::string(frontend->href());
  config.plugins = plugin_settings(*frontend);

  ctx.default_window_icon = shell::WindowIcon{kWindowIconRgba, 32, 32};
  // The version text comes from VORLIX_VERSION and must parse as a semantic version, or start-up
  // stops.
  auto version = shell::parse_semver(config.identity.version);
  if (!version) shell::fatal("the package version does not parse: " + version.error());
  ctx.package = {std::string(kProductName), std::move(*version), "Vorlix Contributors",
                 "Vorlix \u2013 ADHS All-in-One-App f\u00fcr Selbstorganisation, Selbstreflexion und pers\u00f6nliche "
                 "Weiterentwicklung.",
                 "vorlix"};
  // Pages are checked against the commands and grants from page_capability, with the file scope
  // attached under "fs", together with the built-in permission manifests.
  ctx.authority = std::make_shared<shell::CapabilityAuthority>(page_capability(file_access_scope()),
                                                               shell::builtin_permission_manifests());
  return ctx;
}

}  // namespace vorlix_lib
