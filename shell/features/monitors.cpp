/*
 * Picks a monitor from a list by a point, by a window's rectangle, or by the primary flag, and
 * returns a copy or nullopt when none fits. Edges are tested as half-open ranges, and sums are
 * taken in double so that position plus width cannot overflow an integer.
 */
#include "shell/features/monitors.hpp"

#include <algorithm>

namespace shell::features {
namespace {

bool holds(const Monitor& m, double x, double y) {
  return x >= m.position.x && y >= m.position.y && x < double(m.position.x) + m.width &&
         y < double(m.position.y) + m.height;
}

// The length shared by two ranges, or 0 when they are apart; [0,100] and [80,200] overlap by 20.
double overlap(double a0, double a1, double b0, double b1) {
  return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

}  // namespace

std::optional<Monitor> monitor_at(std::span<const Monitor> monitors, double x, double y) {
  for (const auto& m : monitors)
    if (holds(m, x, y)) return m;
  return std::nullopt;
}

std::optional<Monitor> monitor_of_window(std::span<const Monitor> monitors, Position position, Size size) {
  // The centre test comes first. Otherwise, the largest overlap area wins, with ties going to the
  // earlier monitor because the comparison is strict; a window that touches no monitor gets none.
  if (auto m = monitor_at(monitors, position.x + size.width / 2, position.y + size.height / 2)) return m;
  const Monitor* best = nullptr;
  double best_area = 0;
  for (const auto& m : monitors) {
    const double area = overlap(position.x, position.x + size.width, m.position.x, double(m.position.x) + m.width) *
                        overlap(position.y, position.y + size.height, m.position.y, double(m.position.y) + m.height);
    if (area > best_area) {
      best_area = area;
      best = &m;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<Monitor> primary_monitor(std::span<const Monitor> monitors) {
  for (const auto& m : monitors)
    if (m.primary) return m;
  // The first monitor flagged primary wins; without one, the first in the list does.
  if (monitors.empty()) return std::nullopt;
  return monitors.front();
}

}  // namespace shell::features
