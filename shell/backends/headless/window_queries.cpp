// The scripted desktop's answers about windows: from their options, or as the test set them.
#include "shell/backends/headless/headless.hpp"

namespace shell::headless {

void HeadlessBackend::set_window_info(const std::string& label, WindowInfo info) {
  std::lock_guard lock(mutex_);
  window_infos_[label] = std::move(info);
}

void HeadlessBackend::set_theme(Theme theme) {
  std::lock_guard lock(mutex_);
  theme_ = theme;
}

std::vector<std::string> HeadlessBackend::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

Result<WindowInfo> HeadlessBackend::window_info(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // The scripted failure is checked before the label, so it is returned even for a window that
  // does not exist.
  if (auto f = take_failure_locked("window_info")) return fail(*f);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(std::string(kWindowNotFound));
  const WindowState& w = it->second;
  WindowInfo info;
  // Info set by the test replaces everything derived from options, but the four state flags below
  // still come from the live window state.
  if (auto scripted = window_infos_.find(label); scripted != window_infos_.end()) {
    info = scripted->second;
  } else {
    const WindowOptions& o = w.options;
    info.title = o.title;
    info.fullscreen = o.fullscreen;
    info.decorated = o.decorations;
    info.resizable = o.resizable;
    info.maximizable = o.maximizable;
    info.minimizable = o.minimizable;
    info.closable = o.closable;
    info.always_on_top = o.always_on_top;
    // Without a position in the options, both positions are a default Position. The inner, outer
    // and webview sizes all take the options' width and height.
    info.inner_position = info.outer_position = o.position.value_or(Position{});
    info.inner_size = info.outer_size = info.webview_size = Size{o.width, o.height};
  }
  info.visible = w.visible;
  info.focused = w.focused;
  info.minimized = w.minimized;
  info.maximized = w.maximized;
  return info;
}

Result<Theme> HeadlessBackend::window_theme(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // No scripted failure is consulted here. Every existing window reports the one theme last given
  // to set_theme.
  if (!windows_.contains(label)) return fail(std::string(kWindowNotFound));
  return theme_;
}

Result<void> HeadlessBackend::toggle_maximize(std::string_view label) {
  // Each call flips the flag, so two calls restore it.
  return op(label, "toggle_maximize", [](WindowState& w) { w.maximized = !w.maximized; });
}

Result<void> HeadlessBackend::toggle_devtools(std::string_view label) {
  return op(label, "toggle_devtools", [](WindowState& w) { w.devtools_open = !w.devtools_open; });
}

}  // namespace shell::headless
