#include "src/desktop/main_window.hpp"

#include <mutex>

#include "platform/json/json_text.hpp"
#include "src/desktop/prefs.hpp"
#include "src/desktop/quick_capture.hpp"

namespace vorlix_lib::desktop {
namespace {

// Read at every close request, so a change applies to the next one; the default without the state.
bool close_to_tray(const shell::AppHandle& app) {
  auto* state = app.state<DesktopPrefsState>();
  if (!state) return DesktopPrefs{}.closeToTray;
  std::lock_guard lock(state->mutex);
  return state->prefs.closeToTray;
}

}  // namespace

void focus_main_window(const shell::AppHandle& app) {
  auto main = app.window("main");
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

void on_window_event(const shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  if (window.label() == kQuickLabel) {
    event.prevent_close = true;
    (void)window.hide();
  } else if (window.label() == "main") {
    if (!close_to_tray(window.app())) return;
    event.prevent_close = true;
    (void)window.hide();
  }
}

void open_module_route(const shell::AppHandle& app, std::string_view path) {
  if (auto quick = app.window(kQuickLabel)) (void)quick->hide();
  focus_main_window(app);
  if (app.window("main")) (void)app.emit("vorlix://navigate", platform::json::quote(path));
}

}  // namespace vorlix_lib::desktop
