#pragma once
#include "shell/core/app.hpp"

namespace vorlix_lib::desktop {

// Brings the desktop integration to life once, from the set-up hook: loads the preferences into
// DesktopPrefsState, reconciles the start-up entry, registers the shortcut and builds the tray. Only a failed
// tray is answered; everything else is handled (or logged) here and start-up goes on.
shell::Result<void> init_desktop(const shell::AppHandle& app);

}  // namespace vorlix_lib::desktop
