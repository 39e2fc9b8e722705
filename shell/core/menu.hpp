#pragma once
// Menus and their items as the application holds them. The backend only ever sees copies (MenuEntry); a change of
// a menu that a tray icon or a window shows is pushed to the backend again. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/backend.hpp"
#include "shell/core/result.hpp"

namespace shell {

class AppHandle;
class Menu;

struct MenuItem {
  MenuEntry::Kind kind = MenuEntry::Kind::Text;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::optional<Image> icon;
  std::shared_ptr<Menu> submenu;  // Submenu
  std::string owner;              // label of the page that made it; empty for the program's own
  std::uint32_t rid = 0;          // its number in the resource table once a page holds it
};

class Menu {
 public:
  std::string id;
  std::vector<std::shared_ptr<MenuItem>> items;
  std::string owner;
  std::uint32_t rid = 0;

  // The backend's copy; a submenu that contains itself is cut at its second appearance.
  std::vector<MenuEntry> entries() const;
};

// The program's menus. Creating fails only off the main thread.
Result<std::shared_ptr<MenuItem>> make_menu_item(const AppHandle& app, std::string id, std::string text, bool enabled,
                                                 std::optional<std::string> accelerator);
Result<std::shared_ptr<Menu>> make_menu(const AppHandle& app, std::vector<std::shared_ptr<MenuItem>> items);

}  // namespace shell
