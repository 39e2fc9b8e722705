#pragma once
// The page's commands that read and change the desktop preferences; each setter saves the whole record.
#include "shell/core/app.hpp"
#include "src/desktop/prefs.hpp"

namespace vorlix_lib::desktop {

DesktopPrefs get_desktop_prefs(const shell::AppHandle& app);

shell::Result<void> set_close_to_tray(const shell::AppHandle& app, bool enabled);

// Creates or removes the start-up entry and stores (and answers) what the entry reports afterwards.
shell::Result<bool> set_autostart_enabled(const shell::AppHandle& app, bool enabled);

}  // namespace vorlix_lib::desktop
