#pragma once
// The preferences record as JSON text: the strict reader and the two layouts it is written in. Needs nothing above
// platform/, so that the fuzz build compiles it on its own.
#include <expected>
#include <string>
#include <string_view>

#include "src/desktop/prefs.hpp"

namespace vorlix_lib::desktop {

// Strict JSON over the whole text: an object with each of the three keys exactly once (other members, of any
// depth, are skipped), or an array of exactly the three values in field order. The error text is for tests only.
std::expected<DesktopPrefs, std::string> read_desktop_prefs_json(std::string_view text);

// {"closeToTray":true,"autostart":false,"quickCaptureShortcut":"CommandOrControl+Alt+D"}
std::string desktop_prefs_to_json(const DesktopPrefs& prefs);

// The file's layout: two-space indent, LF line ends, no LF after the closing brace.
std::string desktop_prefs_to_pretty_json(const DesktopPrefs& prefs);

}  // namespace vorlix_lib::desktop
