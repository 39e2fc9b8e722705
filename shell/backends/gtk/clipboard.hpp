#pragma once
#include <string>

#include "shell/core/result.hpp"

namespace shell::gtk {

// Makes `text` the CLIPBOARD selection's content; GTK serves it to other clients while the program runs.
Result<void> write_clipboard_text(const std::string& text);

}  // namespace shell::gtk
