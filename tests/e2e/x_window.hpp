#pragma once
#include <string>

namespace e2e {

// Sends the window `id` (decimal or 0x hex) what a window manager sends for a click on its close button.
void request_close(const std::string& id);

}  // namespace e2e
