#pragma once
// The quick-capture window "quick": opened by the global shortcut and the tray, closed by the same shortcut.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "shell/core/app.hpp"
#include "shell/plugins/global_shortcut/global_shortcut_plugin.hpp"

namespace vorlix_lib::desktop {

inline constexpr std::string_view kQuickLabel = "quick";
inline constexpr std::string_view kQuickTitle = "Ravozeziv";
inline constexpr shell::Size QUICK_CAPTURE_SIZE{620.0, 460.0};
inline constexpr shell::Size QUICK_CAPTURE_MIN_SIZE{460.0, 360.0};

// Creates the window on first use, then hides it when it is visible and focused, or places it on the pointer's
// monitor, brings its page back to the quick-capture route, shows and focuses it. Failures are dropped; a failed
// creation is logged.
void open_quick_capture(const shell::AppHandle& app);

// The global-shortcut plug-in's one handler, called on the main thread for every press and release: a press of
// any shortcut opens or hides the window, a release does nothing.
void on_quick_capture_shortcut(const shell::AppHandle& app, const shell::plugins::Shortcut& shortcut,
                               shell::plugins::ShortcutEvent event);

// The page commands' bodies; each does nothing without the window.
void hide_quick_capture(const shell::AppHandle& app);
void minimize_quick_capture(const shell::AppHandle& app);
void start_dragging_quick_capture(const shell::AppHandle& app);

// Where the window goes: centred on the first monitor that holds the pointer, in 32-bit arithmetic that wraps.
// `outer` is the window's outer size; without it, the default size times the monitor's scale factor.
// Nothing when no monitor holds the pointer.
struct OuterSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::optional<shell::Position> quick_capture_position(shell::PointerPosition pointer,
                                                      std::span<const shell::Monitor> monitors,
                                                      std::optional<OuterSize> outer);

}  // namespace vorlix_lib::desktop
