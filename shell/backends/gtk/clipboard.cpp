#include "shell/backends/gtk/clipboard.hpp"

#include <gtk/gtk.h>

namespace shell::gtk {

Result<void> write_clipboard_text(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return fail("the text is not UTF-8");
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("the clipboard is not available: no display");
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return fail("the clipboard is not available");
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // A clipboard manager, where one runs, keeps the text after the program ends.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

}  // namespace shell::gtk
