/*
 * Keeps the tray icons, menu handlers and window menus of an application in one TrayHub, a managed
 * state that tray_hub makes on first use. TrayIconBuilder collects a record, and build stores it
 * in the hub, tracks its menu items and pushes it to the backend. The backend's reports come back
 * through Core::on_menu_event and Core::on_tray_event, which do nothing until a hub exists. The
 * hub then toggles check items, emits events to the owning page and calls the handlers.
 */
#include "shell/core/tray.hpp"

#include <fmt/format.h>

#include "shell/core/core.hpp"

namespace shell {

TrayHub& tray_hub(const AppHandle& app) {
  if (auto* hub = app.state<TrayHub>()) return *hub;
  (void)app.manage<TrayHub>();
  return *app.state<TrayHub>();
}

Result<void> TrayHub::push_tray(Backend& backend, TrayRecord& record) {
  // A copy, so the menu entries filled in here never change the stored options.
  TrayOptions options = record.options;
  if (record.menu) options.menu = record.menu->entries();
  auto shown = backend.set_tray(options);
  // `shown` reflects only the latest push; a failed push still leaves the record in the hub.
  record.shown = shown.has_value();
  return shown;
}

Result<void> TrayHub::remove_tray(Backend& backend, std::string_view id) {
  auto it = trays.find(id);
  if (it == trays.end()) return fail(fmt::format("no tray icon with the id {}", id));
  // The record leaves the hub before the backend is asked, so the id is free even if the backend's
  // removal fails.
  trays.erase(it);
  return backend.remove_tray(id);
}

void TrayHub::refresh(Backend& backend) {
  for (auto& [id, record] : trays)
    if (record.menu) (void)push_tray(backend, record);
  for (auto& [label, menu] : window_menus) (void)backend.set_window_menu(label, menu->entries());
}

void TrayHub::track(const std::shared_ptr<MenuItem>& item) {
  // Dead items are swept on every track so the multimap does not grow with them; the same live
  // item under its id is never added twice.
  for (auto it = items.begin(); it != items.end();) it = it->second.expired() ? items.erase(it) : std::next(it);
  for (auto [it, end] = items.equal_range(item->id); it != end; ++it)
    if (it->second.lock() == item) return;
  items.emplace(item->id, item);
}

void TrayHub::on_menu_event(const AppHandle& app, std::string_view id) {
  // Live items are collected first, so the multimap is not walked while emits and toggles run.
  std::vector<std::shared_ptr<MenuItem>> hit;
  for (auto [it, end] = items.equal_range(id); it != end; ++it)
    if (auto item = it->second.lock()) hit.push_back(std::move(item));
  bool toggled = false;
  for (const auto& item : hit) {
    if (item->kind == MenuEntry::Kind::Check) {
      item->checked = !item->checked;
      toggled = true;
    }
    if (!item->owner.empty())
      (void)app.emit_to(item->owner, "menu://activated", fmt::format(R"({{"id":{}}})", Json(item->id).dump()));
  }
  // One refresh after all toggles, not one per item.
  if (toggled) refresh(app.backend());
  // Handlers may end the program or add handlers; they run on a copy.
  const auto handlers = menu_handlers;
  const MenuEvent event{std::string(id)};
  for (const auto& handler : handlers) handler(app, event);
}

namespace {

std::string_view kind_name(TrayEventKind kind) {
  switch (kind) {
    case TrayEventKind::Click: return "Click";
    case TrayEventKind::DoubleClick: return "DoubleClick";
    case TrayEventKind::Enter: return "Enter";
    case TrayEventKind::Move: return "Move";
    case TrayEventKind::Leave: return "Leave";
  }
  return "Click";
}

std::string_view button_name(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return "Left";
    case MouseButton::Right: return "Right";
    case MouseButton::Middle: return "Middle";
  }
  return "Left";
}

}  // namespace

void TrayHub::on_tray_event(const AppHandle& app, const TrayEvent& event) {
  auto it = trays.find(event.id);
  if (it == trays.end()) return;
  // The handler is copied out of the record, so calling it does not depend on the record still
  // being in the map.
  const TrayIconEventHandler handler = it->second.on_event;
  if (!it->second.owner.empty()) {
    Json payload = {{"id", event.id},
                    {"kind", kind_name(event.kind)},
                    {"button", button_name(event.button)},
                    {"state", event.state == ButtonState::Up ? "Up" : "Down"},
                    {"position", {{"x", event.position.x}, {"y", event.position.y}}}};
    (void)app.emit_to(it->second.owner, "tray://event", payload.dump());
  }
  if (handler) handler(TrayIcon(app, event.id), event);
}

TrayIconBuilder::TrayIconBuilder(std::string id) { record_.options.id = std::move(id); }
TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
  record_.options.tooltip = std::move(text);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::title(std::string text) {
  record_.options.title = std::move(text);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::menu(std::shared_ptr<Menu> menu) {
  record_.menu = std::move(menu);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::show_menu_on_left_click(bool on) {
  record_.options.menu_on_left_click = on;
  return *this;
}
TrayIconBuilder& TrayIconBuilder::on_menu_event(MenuEventHandler handler) {
  menu_handler_ = std::move(handler);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::on_tray_icon_event(TrayIconEventHandler handler) {
  record_.on_event = std::move(handler);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::icon(Image image) {
  // Example: a 16x16 image needs 16*16*4 = 1024 bytes. The size_t operand makes the product wide
  // before it is compared.
  const std::size_t expected = std::size_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != expected) {
    record_.options.icon.reset();
  } else {
    record_.options.icon = std::move(image);
  }
  return *this;
}
TrayIconBuilder& TrayIconBuilder::owner(std::string label) {
  record_.owner = std::move(label);
  return *this;
}

Result<TrayIcon> TrayIconBuilder::build(const AppHandle& app) {
  if (!app.on_main_thread()) return fail("tray icons are made on the main thread only");
  TrayHub& hub = tray_hub(app);
  const std::string id = record_.options.id;
  // Checked before items are tracked or handlers added, so a refused duplicate leaves the hub
  // unchanged.
  if (hub.trays.contains(id)) return fail(fmt::format("a tray icon with the id {} already exists", id));
  if (record_.menu)
    for (const auto& item : record_.menu->items) hub.track(item);
  // record_ moves into the hub, so the builder is spent after a build that gets this far.
  auto [it, added] = hub.trays.emplace(id, std::move(record_));
  if (menu_handler_) hub.menu_handlers.push_back(std::move(menu_handler_));
  auto shown = hub.push_tray(app.backend(), it->second);
  // By now the record and the menu handler are in the hub, and they stay there even though the
  // call fails.
  if (!shown) return fail(shown.error());
  return TrayIcon(app, id);
}

// ---- the backend's reports ----

void Core::on_menu_event(std::string_view id) {
  AppHandle app(shared_from_this());
  if (auto* hub = app.state<TrayHub>()) hub->on_menu_event(app, id);
}

void Core::on_tray_event(const TrayEvent& event) {
  AppHandle app(shared_from_this());
  if (auto* hub = app.state<TrayHub>()) hub->on_tray_event(app, event);
}

}  // namespace shell
