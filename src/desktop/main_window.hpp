#pragma once
#include "shell/core/app.hpp"

namespace vorlix_lib::desktop {

// Shows, unminimizes and focuses "main", each failure ignored; nothing when there is no such window.
void focus_main_window(const shell::AppHandle& app);

}  // namespace vorlix_lib::desktop
