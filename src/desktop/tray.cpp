/*
 * Builds the tray icon with its three-item menu and routes the icon's events. build_tray creates
 * the items in order, stops at the first failure, then attaches the menu, the tooltip and both
 * handlers. An icon image is set only when the application context has pixels for its default
 * window icon. The menu handler acts on item ids, and the icon handler brings the main window
 * forward on a left-button release.
 */
#include "src/desktop/tray.hpp"

#include <vector>

#include "src/config/identity.hpp"
#include "src/desktop/main_window.hpp"
#include "src/desktop/quick_capture.hpp"

namespace vorlix_lib::desktop {

// Returns the shell's text unchanged.
std::string error_to_text(std::string error) { return error; }

shell::Result<void> build_tray(const shell::AppHandle& app) {
  struct Item {
    std::string_view id;
    std::string_view text;
  };
  // The quick-capture item bears the quick-capture window's name.
  static constexpr Item kItems[] = {{"open", "Vorlix öffnen"}, {"quick", kQuickTitle}, {"quit", "Beenden"}};
  std::vector<std::shared_ptr<shell::MenuItem>> items;
  for (const auto& i : kItems) {
    auto item = shell::make_menu_item(app, std::string(i.id), std::string(i.text), true, std::nullopt);
    // The first item that fails ends the build, and the items made so far are dropped with the
    // vector.
    if (!item) return shell::fail(error_to_text(item.error()));
    items.push_back(std::move(*item));
  }
  auto menu = shell::make_menu(app, std::move(items));
  if (!menu) return shell::fail(error_to_text(menu.error()));

  shell::TrayIconBuilder builder{std::string(kTrayId)};
  builder.tooltip(std::string(kProductName))
      .menu(*menu)
      .show_menu_on_left_click(false)
      .on_menu_event(on_tray_menu_event)
      .on_tray_icon_event(on_tray_icon_event);
  // Pixels are copied into the image. An empty pixel buffer means no icon call at all.
  if (const auto& icon = app.context().default_window_icon; !icon.rgba.empty())
    builder.icon(shell::Image{{icon.rgba.begin(), icon.rgba.end()}, icon.width, icon.height});
  auto tray = builder.build(app);
  if (!tray) return shell::fail(error_to_text(tray.error()));
  return {};
}

void on_tray_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event) {
  if (event.id == "open") {
    focus_main_window(app);
  } else if (event.id == "quick") {
    open_quick_capture(app);
  } else if (event.id == "quit") {
    // Quits the whole application with exit code 0, whatever windows are open.
    app.exit(0);
  }
}

void on_tray_icon_event(const shell::TrayIcon& tray, const shell::TrayEvent& event) {
  // Only the Up state acts, so a single click focuses the main window once and not also on the
  // press.
  if (event.kind == shell::TrayEventKind::Click && event.button == shell::MouseButton::Left &&
      event.state == shell::ButtonState::Up)
    focus_main_window(tray.app());
}

}  // namespace vorlix_lib::desktop
