#pragma once
#include <glib.h>

#include <chrono>
#include <functional>

namespace shell_test {

// Iterates the GTK main loop until `done` holds; false after the time limit.
inline bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
  }
  return true;
}

}  // namespace shell_test
