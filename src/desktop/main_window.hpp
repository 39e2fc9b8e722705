#pragma once
#include <string_view>

#include "shell/core/app.hpp"

namespace vorlix_lib::desktop {

// Shows, unminimizes and focuses "main", each failure ignored; nothing when there is no such window.
void focus_main_window(const shell::AppHandle& app);

// The window-event listener: a close request of "quick" always hides it, one of "main" hides it while
// closeToTray is set; every other event is left to the shell.
void on_window_event(const shell::Window& window, shell::WindowEvent& event);

// Hides "quick", brings "main" forward and tells its page the route to show ("vorlix://navigate").
void open_module_route(const shell::AppHandle& app, std::string_view path);

}  // namespace vorlix_lib::desktop
