#pragma once
#include <mutex>
#include <string>

namespace vorlix_lib::desktop {

struct DesktopPrefs {
  bool closeToTray = true;
  bool autostart = false;
  std::string quickCaptureShortcut = "CommandOrControl+Alt+D";
};

struct DesktopPrefsState {
  std::mutex mutex;
  DesktopPrefs prefs;
};

}  // namespace vorlix_lib::desktop
