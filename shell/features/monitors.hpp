#pragma once
// Which monitor a window or a point is on, in physical pixels of the virtual screen.
#include <optional>
#include <span>

#include "shell/core/backend.hpp"

namespace shell::features {

// The monitor that holds the point; the left and top edges belong to a monitor, the right and bottom ones not.
std::optional<Monitor> monitor_at(std::span<const Monitor> monitors, double x, double y);
// The monitor that holds the window's centre, else the one it overlaps most; none when it is off every monitor.
std::optional<Monitor> monitor_of_window(std::span<const Monitor> monitors, Position position, Size size);
// The desktop's primary monitor, else the first.
std::optional<Monitor> primary_monitor(std::span<const Monitor> monitors);

}  // namespace shell::features
