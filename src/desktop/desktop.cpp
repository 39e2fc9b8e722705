#include "src/desktop/desktop.hpp"

#include <mutex>

#include "shell/core/log.hpp"
#include "shell/plugins/autostart/autostart_plugin.hpp"
#include "src/config/identity.hpp"
#include "src/desktop/prefs.hpp"
#include "src/desktop/shortcut.hpp"
#include "src/desktop/tray.hpp"

namespace vorlix_lib::desktop {
namespace {

// The start-up entry follows the preference; a failed question counts as "no" when the entry is wanted and as
// "leave it" when it is not. Failures change nothing else.
void reconcile_autostart(const shell::AppHandle& app, bool wanted) {
  auto* plugin = shell::plugins::autostart(app);
  if (!plugin) return;
  auto enabled = plugin->is_enabled();
  if (wanted && !(enabled && *enabled)) (void)plugin->enable();
  if (!wanted && enabled && *enabled) (void)plugin->disable();
}

}  // namespace

shell::Result<void> init_desktop(const shell::AppHandle& app) {
  const DesktopPrefs loaded = load_desktop_prefs(app);
  if (auto* state = app.state<DesktopPrefsState>()) {
    std::lock_guard lock(state->mutex);
    state->prefs = loaded;
  }
  reconcile_autostart(app, loaded.autostart);
  if (auto shortcut = register_quick_capture_shortcut(app, loaded.quickCaptureShortcut, std::nullopt); !shortcut)
    SHELL_WARN(kDesktopLogTarget, "Globales Tastenkürzel nicht aktiv: {}", shortcut.error());
  return build_tray(app);
}

}  // namespace vorlix_lib::desktop
