#pragma once
// The program's tray icon "vorlix-tray" and its menu: open the main window, the quick-capture window, or quit.
#include <string>

#include "shell/core/tray.hpp"

namespace vorlix_lib::desktop {

inline constexpr std::string_view kTrayId = "vorlix-tray";

// Builds the menu and the icon once; the shell keeps both. Answers the shell's error text when a part fails.
shell::Result<void> build_tray(const shell::AppHandle& app);

// Every activation of a menu item of the application: "open", "quick" and "quit" act, any other id does nothing.
void on_tray_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event);
// Only the release of the left button over the icon acts: it brings "main" forward.
void on_tray_icon_event(const shell::TrayIcon& tray, const shell::TrayEvent& event);

// A shell error's display text.
std::string error_to_text(std::string error);

}  // namespace vorlix_lib::desktop
