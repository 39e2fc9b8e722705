#pragma once
// Private to the GTK backend: system-wide key grabs on X11 through Keybinder, which reports presses; releases
// come from a filter on the root window.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/key_grabs.hpp"

namespace shell::gtk {

// The chord of a menu accelerator as the shortcut parser writes it ("Ctrl+Alt+D"); nothing for other text.
std::optional<KeyChord> chord_of(std::string_view accelerator);
// The GDK name of a key's canonical name ("ArrowUp" → "Up", "A" → "a").
std::string gdk_key_name(std::string_view key);

// Made on the main thread once GTK is initialised.
std::unique_ptr<KeyGrabs> make_key_grabs();

}  // namespace shell::gtk
