#pragma once
// The desktop backend: GTK 3 windows holding WebKitGTK web views, on the GLib main loop.
#include <memory>

#include "shell/core/backend.hpp"

namespace shell::gtk {

std::unique_ptr<Backend> make_backend();

}  // namespace shell::gtk
