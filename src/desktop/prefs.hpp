#pragma once
// The three desktop preferences, their live state and their file, "desktop-prefs.json" in the roaming
// application folder.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "shell/core/result.hpp"

namespace shell {
class AppHandle;
}

namespace vorlix_lib::desktop {

struct DesktopPrefs {
  bool closeToTray = true;
  bool autostart = false;
  std::string quickCaptureShortcut = "CommandOrControl+Alt+D";

  bool operator==(const DesktopPrefs&) const = default;
};

// The live record; the lock is held only to read, change or copy it.
struct DesktopPrefsState {
  std::mutex mutex;
  DesktopPrefs prefs;
};

inline constexpr const char* kDesktopPrefsFile = "desktop-prefs.json";

// The file's place, worked out anew on every call; "unknown path" when the system names no roaming folder.
shell::Result<std::filesystem::path> desktop_prefs_path(const shell::AppHandle& app);

// The file's record, or all three defaults when it is missing, unreadable or malformed. Writes nothing.
DesktopPrefs load_desktop_prefs(const shell::AppHandle& app);

// A copy of the live record; the defaults while DesktopPrefsState is not registered.
DesktopPrefs read_desktop_prefs(const shell::AppHandle& app);

// Writes `prefs` in the file's layout, creating the folder; the old file is replaced in one step. Fails with
// "unknown path" or the system's text.
shell::Result<void> save_desktop_prefs(const shell::AppHandle& app, const DesktopPrefs& prefs);

// Changes the live record under its lock, then saves a copy without holding it; the change stays when the save
// fails. "Desktop-Einstellungen noch nicht bereit" while DesktopPrefsState is not registered.
shell::Result<void> change_desktop_prefs(const shell::AppHandle& app, const std::function<void(DesktopPrefs&)>& change);

}  // namespace vorlix_lib::desktop
