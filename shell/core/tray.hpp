#pragma once
// Tray icons, the application's menu handlers and the window menus: one hub per application, a managed state.
// Everything here runs on the main thread.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/menu.hpp"

namespace shell {

struct MenuEvent {
  std::string id;  // the activated item's
};
using MenuEventHandler = std::function<void(const AppHandle&, const MenuEvent&)>;

class TrayIcon {
 public:
  TrayIcon(AppHandle app, std::string id) : app_(std::move(app)), id_(std::move(id)) {}
  const AppHandle& app() const { return app_; }
  const std::string& id() const { return id_; }

 private:
  AppHandle app_;
  std::string id_;
};
using TrayIconEventHandler = std::function<void(const TrayIcon&, const TrayEvent&)>;

struct TrayRecord {
  TrayOptions options;  // its menu is filled from `menu` when pushed
  std::shared_ptr<Menu> menu;
  TrayIconEventHandler on_event;
  std::string owner;  // the page that made it; empty for the program's own
  bool shown = false;  // the backend accepted it
};

class TrayHub {
 public:
  std::map<std::string, TrayRecord, std::less<>> trays;
  std::vector<MenuEventHandler> menu_handlers;  // called for every activation in any menu
  std::map<std::string, std::shared_ptr<Menu>, std::less<>> window_menus;
  // Page menus by item id, so that an activation reaches the page that made the item.
  std::multimap<std::string, std::weak_ptr<MenuItem>, std::less<>> items;

  Result<void> push_tray(Backend& backend, TrayRecord& record);
  Result<void> remove_tray(Backend& backend, std::string_view id);
  // A menu changed: trays and windows that show it get it again.
  void refresh(Backend& backend);
  void track(const std::shared_ptr<MenuItem>& item);
  void on_menu_event(const AppHandle& app, std::string_view id);
  void on_tray_event(const AppHandle& app, const TrayEvent& event);
};

// The hub of `app`, made on first use.
TrayHub& tray_hub(const AppHandle& app);

class TrayIconBuilder {
 public:
  explicit TrayIconBuilder(std::string id);
  TrayIconBuilder& tooltip(std::string text);
  TrayIconBuilder& title(std::string text);
  TrayIconBuilder& menu(std::shared_ptr<Menu> menu);
  TrayIconBuilder& show_menu_on_left_click(bool on);
  TrayIconBuilder& on_menu_event(MenuEventHandler handler);
  TrayIconBuilder& on_tray_icon_event(TrayIconEventHandler handler);
  // An image that is not width × height × 4 bytes is dropped: the icon goes on without one.
  TrayIconBuilder& icon(Image image);
  TrayIconBuilder& owner(std::string label);

  // Shows the icon; the hub keeps it, and the menu handler, whatever happens to the handle. An icon whose id is
  // taken is refused. When the desktop cannot show it now, the answer is the backend's error and the hub still
  // keeps it, so that a tray host that starts later shows it.
  Result<TrayIcon> build(const AppHandle& app);

 private:
  TrayRecord record_;
  MenuEventHandler menu_handler_;
};

}  // namespace shell
