#pragma once
// The shell's own page features: images, menus and tray icons ("image", "menu", "tray"), and windows and web
// views ("window", "webview"). Pages hold what they make by resource id; the items of a page's menus report
// activations to that page as the event "menu://activated", its tray icons their clicks as "tray://event".
#include <memory>
#include <vector>

#include "shell/core/app.hpp"

namespace shell::features {

std::vector<std::unique_ptr<Plugin>> desktop_features();

std::unique_ptr<Plugin> image_feature();
std::unique_ptr<Plugin> menu_feature();
std::unique_ptr<Plugin> tray_feature();

// "window" and "webview": what pages may read of windows and their web views by label (docs/window.md,
// docs/webview.md).
std::unique_ptr<Plugin> window_feature();
std::unique_ptr<Plugin> webview_feature();

}  // namespace shell::features
