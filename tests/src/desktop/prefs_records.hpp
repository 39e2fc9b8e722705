#pragma once
// Two records whose files differ in every part, large enough that a write is not one page.
#include <array>
#include <string>

#include "src/desktop/prefs.hpp"

namespace prefs_records {

inline std::array<vorlix_lib::desktop::DesktopPrefs, 2> crash_pair() {
  return {vorlix_lib::desktop::DesktopPrefs{true, false, std::string(300000, 'a')},
          vorlix_lib::desktop::DesktopPrefs{false, true, std::string(170000, 'b') + "+Alt+D"}};
}

}  // namespace prefs_records
