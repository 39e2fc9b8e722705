/*
 * Handles the two labelled windows: brings "main" forward, turns close requests into hides, and
 * sends a route to the main page after hiding "quick".
 */
#include "src/desktop/main_window.hpp"

#include "platform/json/json_text.hpp"
#include "src/config/identity.hpp"
#include "src/desktop/prefs.hpp"
#include "src/desktop/quick_capture.hpp"

namespace vorlix_lib::desktop {

void focus_main_window(const shell::AppHandle& app) {
  auto main = app.window(kMainWindow);
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

void on_window_event(const shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  if (window.label() == kQuickLabel) {
    // Setting prevent_close keeps the window alive so it can be shown again; the hide only takes
    // it off screen.
    event.prevent_close = true;
    (void)window.hide();
  } else if (window.label() == kMainWindow) {
    // Read at every close request, so a change applies to the next one.
    if (!read_desktop_prefs(window.app()).closeToTray) return;
    event.prevent_close = true;
    (void)window.hide();
  }
}

void open_module_route(const shell::AppHandle& app, std::string_view path) {
  if (auto quick = app.window(kQuickLabel)) (void)quick->hide();
  focus_main_window(app);
  // The event is sent only while "main" exists, and its payload is the path quoted as a JSON
  // string.
  if (app.window(kMainWindow)) (void)app.emit("vorlix://navigate", platform::json::quote(path));
}

}  // namespace vorlix_lib::desktop
