#include "src/desktop/desktop.hpp"

#include <mutex>

#include "src/desktop/prefs.hpp"
#include "src/desktop/tray.hpp"

namespace vorlix_lib::desktop {

shell::Result<void> init_desktop(const shell::AppHandle& app) {
  const DesktopPrefs loaded = load_desktop_prefs(app);
  if (auto* state = app.state<DesktopPrefsState>()) {
    std::lock_guard lock(state->mutex);
    state->prefs = loaded;
  }
  return build_tray(app);
}

}  // namespace vorlix_lib::desktop
