// The headless desktop's pointer, monitors, tray icons and menus: set and observed by the test.
#include <fmt/format.h>

#include "shell/backends/headless/headless.hpp"

namespace shell::headless {

// Injected failures are one-shot: the first call of that operation consumes it, and the next one
// runs normally. The caller must already hold mutex_.
std::optional<std::string> HeadlessBackend::take_failure_locked(const std::string& op) const {
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  std::string text = std::move(it->second);
  failures_.erase(it);
  return text;
}

void HeadlessBackend::set_pointer(PointerPosition position) {
  std::lock_guard lock(mutex_);
  pointer_ = position;
}

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

std::map<std::string, TrayOptions> HeadlessBackend::trays() {
  std::lock_guard lock(mutex_);
  return trays_;
}

std::vector<std::vector<MenuEntry>> HeadlessBackend::popups() {
  std::lock_guard lock(mutex_);
  return popups_;
}

std::optional<std::vector<MenuEntry>> HeadlessBackend::window_menu(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = window_menus_.find(label);
  if (it == window_menus_.end()) return std::nullopt;
  return it->second;
}

// Delivered on the main thread through post_to_main, like a real backend's events. host_ is read
// when the task runs, not when it is queued.
void HeadlessBackend::activate_menu_item(std::string id) {
  post_to_main([this, id = std::move(id)] { host_->on_menu_event(id); });
}

void HeadlessBackend::tray_event(TrayEvent event) {
  post_to_main([this, event = std::move(event)] { host_->on_tray_event(event); });
}

// Exactly the matching window becomes focused; an unknown label leaves every window unfocused.
void HeadlessBackend::set_focus_owner(std::string label) {
  std::lock_guard lock(mutex_);
  for (auto& [name, w] : windows_) w.focused = name == label;
}

// An injected failure is checked before the missing-pointer case.
Result<PointerPosition> HeadlessBackend::pointer_position() const {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure_locked("pointer_position")) return fail(*f);
  if (!pointer_) return fail("no pointer");
  return *pointer_;
}

Result<std::vector<Monitor>> HeadlessBackend::monitors() const {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure_locked("monitors")) return fail(*f);
  if (!monitors_) return fail("no monitors");
  return *monitors_;
}

Result<void> HeadlessBackend::set_tray(const TrayOptions& options) {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure_locked("set_tray")) return fail(*f);
  trays_[options.id] = options;
  return {};
}

Result<void> HeadlessBackend::remove_tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  // No injected failure applies here; only an unknown id fails.
  if (trays_.erase(std::string(id)) == 0) return fail(fmt::format("no tray icon {}", id));
  return {};
}

Result<void> HeadlessBackend::popup_menu(std::string_view label, std::vector<MenuEntry> menu, std::optional<Position>) {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure_locked("popup_menu")) return fail(*f);
  // Recorded only for existing windows; the position is ignored.
  if (!windows_.contains(std::string(label))) return fail(std::string(kWindowNotFound));
  popups_.push_back(std::move(menu));
  return {};
}

Result<void> HeadlessBackend::set_window_menu(std::string_view label, std::optional<std::vector<MenuEntry>> menu) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(std::string(label))) return fail(std::string(kWindowNotFound));
  // nullopt removes the window's menu.
  if (menu) window_menus_[std::string(label)] = std::move(*menu);
  else window_menus_.erase(std::string(label));
  return {};
}

}  // namespace shell::headless
