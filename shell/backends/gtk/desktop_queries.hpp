#pragma once
// Private to the GTK backend: the pointer and the monitors in physical pixels, and native menus.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/core/backend.hpp"

namespace shell::gtk {

Result<PointerPosition> pointer_position();
Result<std::vector<Monitor>> monitors();

// A GtkMenu (or, for a bar, a GtkMenuBar) of `entries`; activations call `activated` with the entry's id.
GtkWidget* build_menu(const std::vector<MenuEntry>& entries, bool bar,
                      std::function<void(const std::string&)> activated);

// Whether the X server's input focus is on `window` or inside it: what the keyboard really types into, also while
// another client grabs the keyboard.
bool has_input_focus(GtkWidget* window);

}  // namespace shell::gtk
