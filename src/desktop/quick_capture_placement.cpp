/*
 * Computes where the quick-capture window goes. The pointer's floating-point coordinates are
 * clamped to 32-bit integers, and the monitors are searched in order for the first whose half-open
 * rectangle holds the pointer. The window is centred on that monitor. Every sum and difference is
 * done in unsigned 32-bit arithmetic, so out-of-range values wrap and cause no signed overflow.
 */
#include <cmath>
#include <limits>

#include "src/desktop/quick_capture.hpp"

namespace vorlix_lib::desktop {
namespace {

// NaN gives 0, values beyond the int32 range clamp to its ends, and others truncate: -0.5 becomes
// 0 and 1919.9 becomes 1919.
std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);  // truncates toward zero
}

std::uint32_t to_u32(double v) {
  // Negative, zero and NaN values give 0, for example with a scale factor of 0.
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::int32_t wrapping_add(std::int32_t a, std::uint32_t b) {
  // The addition happens on uint32, so overflow wraps. Converting back to int32 is modular since
  // C++20.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + b);
}

// (a - b) mod 2^32, read as signed, halved toward zero.
std::int32_t half_difference(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) / 2; }

}  // namespace

std::optional<shell::Position> quick_capture_position(shell::PointerPosition pointer,
                                                      std::span<const shell::Monitor> monitors,
                                                      std::optional<OuterSize> outer) {
  const std::int32_t x = to_i32(pointer.x);
  const std::int32_t y = to_i32(pointer.y);
  for (const auto& m : monitors) {
    // The left and top edges are inclusive and the right and bottom edges exclusive, so a pointer
    // on the shared edge of two side-by-side monitors belongs to the right one.
    const bool inside = m.position.x <= x && x < wrapping_add(m.position.x, m.width) && m.position.y <= y &&
                        y < wrapping_add(m.position.y, m.height);
    if (!inside) continue;
    // At scale factor 1.5, the default 620×460 becomes 930×690.
    const OuterSize size = outer.value_or(OuterSize{to_u32(QUICK_CAPTURE_SIZE.width * m.scale_factor),
                                                    to_u32(QUICK_CAPTURE_SIZE.height * m.scale_factor)});
    // A 2560×1440 monitor at (1920,0) with a 620×460 window gives dx 970 and dy 490, and the
    // position is (2890,490). A window 200 wider than its monitor gives dx -100, so the window
    // hangs over both edges equally.
    const std::int32_t dx = half_difference(m.width, size.width);
    const std::int32_t dy = half_difference(m.height, size.height);
    return shell::Position{wrapping_add(m.position.x, static_cast<std::uint32_t>(dx)),
                           wrapping_add(m.position.y, static_cast<std::uint32_t>(dy))};
  }
  return std::nullopt;
}

}  // namespace vorlix_lib::desktop
