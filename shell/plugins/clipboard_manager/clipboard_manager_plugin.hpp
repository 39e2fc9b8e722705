#pragma once
// "clipboard-manager": pages may put text on the desktop's clipboard, nothing else (docs/clipboard-manager.md).
#include <memory>

#include "shell/core/app.hpp"

namespace shell::plugins {

std::unique_ptr<Plugin> clipboard_plugin();

}  // namespace shell::plugins
