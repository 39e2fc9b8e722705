#pragma once
#include <array>
#include <cstdint>

namespace vorlix_lib {

// The application icon, 32 x 32 RGBA; the windows and the tray show it.
inline constexpr std::array<std::uint8_t, 4096> kWindowIconRgba = {
#include "src/config/window_icon_rgba.inc"
};

}  // namespace vorlix_lib
