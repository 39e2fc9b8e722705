/*
 * Builds the backend's copies of menus, and creates menus and items, both of which are refused off
 * the main thread. Menu::entries walks the item tree depth first through copy_entries. Each item's
 * shown fields are copied into a MenuEntry, and submenus are followed recursively. A set of the
 * menus on the current path keeps a menu from being copied inside itself.
 */
#include "shell/core/menu.hpp"

#include <set>

#include "shell/core/app.hpp"

namespace shell {
namespace {

void copy_entries(const Menu& menu, std::set<const Menu*>& path, std::vector<MenuEntry>& out) {
  path.insert(&menu);
  for (const auto& item : menu.items) {
    MenuEntry e;
    e.kind = item->kind;
    e.id = item->id;
    e.text = item->text;
    e.enabled = item->enabled;
    e.checked = item->checked;
    e.accelerator = item->accelerator;
    e.icon = item->icon;
    // A submenu already on the path becomes an entry with no children, so A inside B inside A
    // stops at the second A.
    if (item->kind == MenuEntry::Kind::Submenu && item->submenu && !path.contains(item->submenu.get()))
      copy_entries(*item->submenu, path, e.items);
    out.push_back(std::move(e));
  }
  // Erasing on the way back out lets one submenu appear twice side by side; only a menu nested
  // inside itself is cut.
  path.erase(&menu);
}

}  // namespace

std::vector<MenuEntry> Menu::entries() const {
  std::vector<MenuEntry> out;
  std::set<const Menu*> path;
  copy_entries(*this, path, out);
  return out;
}

Result<std::shared_ptr<MenuItem>> make_menu_item(const AppHandle& app, std::string id, std::string text, bool enabled,
                                                 std::optional<std::string> accelerator) {
  if (!app.on_main_thread()) return fail("menu items are made on the main thread only");
  auto item = std::make_shared<MenuItem>();
  item->id = std::move(id);
  item->text = std::move(text);
  item->enabled = enabled;
  item->accelerator = std::move(accelerator);
  return item;
}

Result<std::shared_ptr<Menu>> make_menu(const AppHandle& app, std::vector<std::shared_ptr<MenuItem>> items) {
  if (!app.on_main_thread()) return fail("menus are made on the main thread only");
  auto menu = std::make_shared<Menu>();
  menu->items = std::move(items);
  return menu;
}

}  // namespace shell
