// The desktop backend as a module of its own: a start that ends before it needs the desktop (a second start
// handing over) never loads GTK and WebKit.
#include "shell/backends/gtk/gtk_backend.hpp"

extern "C" __attribute__((visibility("default"))) shell::Backend* shell_desktop_backend_create() {
  return shell::gtk::make_backend().release();
}
