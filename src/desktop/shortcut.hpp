#pragma once
// The quick-capture shortcut: registered with the global-shortcut plug-in from its text, and changed by the page.
#include <optional>
#include <string_view>

#include "shell/core/app.hpp"

namespace vorlix_lib::desktop {

// Puts `new_shortcut` in place of `previous`. Fails with "Tastenkürzel „…“ ist ungültig" when the text does not
// parse (nothing is changed then), or "Tastenkürzel „…“ ist bereits belegt (…)" when the desktop refuses it (the
// previous one stays unregistered).
shell::Result<void> register_quick_capture_shortcut(const shell::AppHandle& app, std::string_view new_shortcut,
                                                    std::optional<std::string_view> previous);

// The page's change: registers the new text, brings the old one back when that fails, then stores and saves it.
shell::Result<void> set_quick_capture_shortcut(const shell::AppHandle& app, std::string_view shortcut);

}  // namespace vorlix_lib::desktop
