#pragma once
// The desktop backend, loaded from its module on init(): until then nothing of GTK or WebKit is in the process.
#include <memory>

#include "shell/core/backend.hpp"

namespace shell::loader {

std::unique_ptr<Backend> make_backend();

}  // namespace shell::loader
