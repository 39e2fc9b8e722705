/*
 * Command bodies over the preference state: the getter returns a copy of the live record, and each
 * setter goes through change_desktop_prefs, which edits the record under its lock and then saves
 * it.
 */
#include "src/desktop/preference_commands.hpp"

#include "shell/plugins/autostart/autostart_plugin.hpp"

namespace vorlix_lib::desktop {

DesktopPrefs get_desktop_prefs(const shell::AppHandle& app) { return read_desktop_prefs(app); }

shell::Result<void> set_close_to_tray(const shell::AppHandle& app, bool enabled) {
  return change_desktop_prefs(app, [enabled](DesktopPrefs& p) { p.closeToTray = enabled; });
}

shell::Result<bool> set_autostart_enabled(const shell::AppHandle& app, bool enabled) {
  auto* plugin = shell::plugins::autostart(app);
  if (!plugin) return shell::fail("the autostart plug-in is not registered");
  // A failed enable or disable returns before anything is stored, so the preference keeps its old
  // value.
  if (auto done = enabled ? plugin->enable() : plugin->disable(); !done) return shell::fail(done.error());
  const auto reported = plugin->is_enabled();
  // When the plug-in cannot report its state afterwards, the requested value is assumed and
  // stored.
  const bool actual = reported ? *reported : enabled;
  if (auto saved = change_desktop_prefs(app, [actual](DesktopPrefs& p) { p.autostart = actual; }); !saved)
    return shell::fail(saved.error());
  return actual;
}

}  // namespace vorlix_lib::desktop
