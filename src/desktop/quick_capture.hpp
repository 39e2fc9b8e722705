#pragma once
#include "shell/core/app.hpp"
#include "shell/plugins/global_shortcut/global_shortcut.hpp"

namespace vorlix_lib::desktop {

// The global-shortcut plug-in's one handler, called on the main thread for every press and release.
void on_quick_capture_shortcut(const shell::AppHandle& app, const shell::plugins::Shortcut& shortcut,
                               shell::plugins::ShortcutEvent event);

}  // namespace vorlix_lib::desktop
