#pragma once
// Windows made while the program runs, beside the configured ones.
#include "shell/core/app.hpp"

namespace shell {

// Creates a window and its web view on the main thread. `options.url` is an absolute address or an application
// path that resolves against the configured frontend address, as for configured windows; without an icon of its
// own the window gets the configuration's default window icon.
Result<Window> create_window(const AppHandle& app, WindowOptions options);

}  // namespace shell
