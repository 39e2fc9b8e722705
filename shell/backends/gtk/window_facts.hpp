#pragma once
// Private to the GTK backend: what a page may read of a window, the maximize toggle, the desktop's light or dark
// preference and the web view's developer tools.
#include <gtk/gtk.h>

#include "shell/core/backend.hpp"

namespace shell::gtk {

// What GTK 3 cannot tell of a window once it is made: kept from its options.
struct WindowFlags {
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
};

WindowInfo window_info(GtkWidget* window, GtkWidget* view, const WindowFlags& flags);
void toggle_maximize(GtkWidget* window);

// The desktop's colour scheme: the settings portal when it answers, else GTK's own settings.
Theme desktop_theme();

// Lets the view's inspector be opened, when this build has the developer tools.
void allow_devtools(GtkWidget* view);
Result<void> toggle_devtools(GtkWidget* view);

}  // namespace shell::gtk
