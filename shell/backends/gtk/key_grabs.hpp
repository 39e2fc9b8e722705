#pragma once
// Private to the GTK backend: system-wide key grabs on X11 through Keybinder, which reports presses; releases
// come from a filter on the root window.
#include <memory>

#include "shell/core/key_grabs.hpp"

namespace shell::gtk {

// Made on the main thread once GTK is initialised.
std::unique_ptr<KeyGrabs> make_key_grabs();

}  // namespace shell::gtk
