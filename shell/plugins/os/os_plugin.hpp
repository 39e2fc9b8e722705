#pragma once
// "os": what a page may learn of the operating system (docs/os.md): platform, family, type, version,
// architecture, the executables' extension and the user's locale.
#include <memory>

#include "shell/core/app.hpp"

namespace shell::plugins {

std::unique_ptr<Plugin> os_plugin();

}  // namespace shell::plugins
