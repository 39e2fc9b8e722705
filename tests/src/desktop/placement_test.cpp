/*
 * Checks quick_capture_position, which takes a pointer position, a list of monitors and an
 * optional outer window size, and returns where to place the window. The expected result is the
 * window centred on the first monitor containing the pointer, or nothing if no monitor contains
 * it. Each Case gives one input and its expected position, and a single loop checks every case.
 * The cases cover monitor edges, rounding of odd and negative differences, fractional, NaN and
 * huge pointer values, int32 overflow at a monitor's end, and the size used when the outer size is
 * missing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/desktop/quick_capture.hpp"

namespace {

using vorlix_lib::desktop::OuterSize;
using vorlix_lib::desktop::quick_capture_position;

// One placement input and its answer: an empty outer size makes the function use its fallback
// size, and an empty expected value means no monitor contains the pointer.
struct Case {
  const char* what;
  shell::PointerPosition pointer;
  std::vector<shell::Monitor> monitors;
  std::optional<OuterSize> outer;
  std::optional<shell::Position> expected;
};

// Builds a monitor with an empty name. Scale defaults to 1.0, and only the fallback-size cases
// depend on it.
shell::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale = 1.0) {
  return shell::Monitor{"", {x, y}, w, h, scale};
}

// Worked example for the first case: x is 1920 + (2560 - 930) / 2 = 2735 and y is (1440 - 690) / 2
// = 375. The second case expects the same point, so its fallback size at scale 1.5 acts as 930 x
// 690, which is 620 x 460 times 1.5. Other traced cases: (1280 - 1300) / 2 = -10 gives -1290, and
// (100 - 131) / 2 = -15.5 becomes -15, rounded toward zero.
TEST(QuickCapturePlacement, CentresOnTheFirstMonitorUnderThePointer) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"right monitor",
       {2000, 10},
       {monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440)},
       OuterSize{930, 690},
       shell::Position{2735, 375}},
      {"fallback size at scale 1.5",
       {2000, 10},
       {monitor(1920, 0, 2560, 1440, 1.5)},
       std::nullopt,
       shell::Position{2735, 375}},
      {"window larger than the monitor",
       {-5, 5},
       {monitor(-1280, 0, 1280, 1024)},
       OuterSize{1300, 700},
       shell::Position{-1290, 162}},
      {"odd difference halves toward zero",
       {0, 0},
       {monitor(0, 0, 1281, 690)},
       OuterSize{930, 690},
       shell::Position{175, 0}},
      {"negative odd difference", {0, 0}, {monitor(0, 0, 100, 100)}, OuterSize{131, 100}, shell::Position{-15, 0}},
      {"left edge belongs to the monitor",
       {1920, 0},
       {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1000, 1000)},
       OuterSize{0, 0},
       shell::Position{2420, 500}},
      {"right edge belongs to none", {1920, 0}, {monitor(0, 0, 1920, 1080)}, OuterSize{0, 0}, std::nullopt},
      {"first match wins",
       {10, 10},
       {monitor(0, 0, 100, 100), monitor(0, 0, 200, 200)},
       OuterSize{0, 0},
       shell::Position{50, 50}},
      {"fractions truncate toward zero", {-0.9, 0.9}, {monitor(0, 0, 10, 10)}, OuterSize{0, 0}, shell::Position{5, 5}},
      {"NaN pointer is the origin", {nan, nan}, {monitor(0, 0, 10, 10)}, OuterSize{0, 0}, shell::Position{5, 5}},
      {"no monitors", {0, 0}, {}, OuterSize{0, 0}, std::nullopt},
      {"huge pointer saturates",
       {-1e12, 0},
       {monitor(std::numeric_limits<std::int32_t>::min(), 0, 10, 10)},
       OuterSize{0, 0},
       shell::Position{-2147483643, 5}},
      {"monitor end wraps: nothing matches",
       {10, 10},
       {monitor(2147483000, 0, 1000, 100)},
       OuterSize{0, 0},
       std::nullopt},
      {"NaN scale gives a zero fallback", {1, 1}, {monitor(0, 0, 100, 50, nan)}, std::nullopt, shell::Position{50, 25}},
  };
  // ASSERT_EQ stops at the first case whose presence is wrong, so x and y are only read when both
  // values exist.
  for (const auto& c : cases) {
    auto at = quick_capture_position(c.pointer, c.monitors, c.outer);
    ASSERT_EQ(at.has_value(), c.expected.has_value()) << c.what;
    if (at) {
      EXPECT_EQ(at->x, c.expected->x) << c.what;
      EXPECT_EQ(at->y, c.expected->y) << c.what;
    }
  }
}

}  // namespace
