/*
 * Opens, toggles and places the quick-capture window. open_quick_capture looks the window up by
 * its label and creates it hidden on a miss. The new window's address is "/quick/" on the main
 * window's http or https origin, or else the relative "quick/". A window that is both visible and
 * focused is hidden. Otherwise it is centred on the monitor under the pointer, sent back to the
 * quick route if its page has moved elsewhere, then shown, unminimized and focused. The shortcut
 * handler, the tray and the three page commands reach the window only through its label.
 */
#include "src/desktop/quick_capture.hpp"

#include <string>

#include "platform/url/url.hpp"
#include "shell/core/log.hpp"
#include "shell/core/window_runtime.hpp"
#include "src/config/identity.hpp"

namespace vorlix_lib::desktop {
namespace {

constexpr std::string_view kQuickPath = "/quick/";
constexpr std::string_view kRoutePrefix = "/quick";
constexpr std::string_view kAppPath = "quick/";

// "/quick/" on the origin of `address` (user information and port kept, no query or fragment), when `address`
// is an http or https address.
std::optional<std::string> quick_address_on(std::string_view address) {
  // An unparsable address or any scheme other than http and https gives nothing, and the caller
  // then falls back to the app-relative path.
  auto base = platform::url::parse(address);
  if (!base || (base->scheme() != "http" && base->scheme() != "https")) return std::nullopt;
  auto quick = platform::url::parse(kQuickPath, &*base);
  if (!quick) return std::nullopt;
  return std::string(quick->href());
}

// With no main window, no readable address, or a non-http(s) address, the result is the relative
// "quick/".
std::string new_window_address(const shell::AppHandle& app) {
  if (auto main = app.window(kMainWindow))
    if (auto url = main->url())
      if (auto address = quick_address_on(*url)) return *address;
  return std::string(kAppPath);
}

std::optional<shell::Window> create_quick_window(const shell::AppHandle& app) {
  shell::WindowOptions o;
  o.label = kQuickLabel;
  o.url = new_window_address(app);
  o.title = kQuickTitle;
  o.width = QUICK_CAPTURE_SIZE.width;
  o.height = QUICK_CAPTURE_SIZE.height;
  o.min_size = QUICK_CAPTURE_MIN_SIZE;
  o.resizable = true;
  o.decorations = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.center = true;
  // Created hidden so that open_quick_capture can position it before it is first shown.
  o.visible = false;
  auto window = shell::create_window(app, std::move(o));
  if (!window) {
    SHELL_WARN(kDesktopLogTarget, "Ravozeziv-Fenster konnte nicht geöffnet werden: {}", window.error());
    return std::nullopt;
  }
  return *window;
}

// A missing pointer position or monitor list leaves the window where it is. A failed outer-size
// query only makes quick_capture_position use the default size scaled by the monitor. A failed
// set_position is ignored.
void place_on_pointer_monitor(const shell::AppHandle& app, const shell::Window& window) {
  auto pointer = app.backend().pointer_position();
  if (!pointer) return;
  auto monitors = app.backend().monitors();
  if (!monitors) return;
  std::optional<OuterSize> outer;
  if (auto size = window.outer_size())
    outer = OuterSize{static_cast<std::uint32_t>(size->width), static_cast<std::uint32_t>(size->height)};
  if (auto at = quick_capture_position(*pointer, *monitors, outer)) (void)window.set_position(*at);
}

void return_to_route(const shell::Window& window) {
  auto current = window.url();
  if (!current) return;
  auto parsed = platform::url::parse(*current);
  if (!parsed) return;
  // A page whose path already starts with "/quick" is left as it is, keeping its state; only pages
  // elsewhere are navigated to "/quick/" on their own origin.
  if (parsed->pathname().starts_with(kRoutePrefix)) return;
  auto quick = platform::url::parse(kQuickPath, &*parsed);
  if (!quick) return;
  (void)window.navigate(quick->href());
}

}  // namespace

void open_quick_capture(const shell::AppHandle& app) {
  auto window = app.window(kQuickLabel);
  // The result of create_quick_window replaces the empty lookup; when creation fails as well,
  // there is nothing to show.
  if (!window) window = create_quick_window(app);
  if (!window) return;

  // A failed visibility query counts as hidden, and a failed focus query counts as not focused, so
  // in both cases the window is shown rather than hidden.
  const bool visible = window->is_visible().value_or(false);
  // Hiding needs all three conditions. A window that is visible but not focused is brought forward
  // again, so the shortcut closes the window only when it already has focus.
  if (auto focused = window->is_focused(); focused && visible && *focused) {
    (void)window->hide();
    return;
  }
  // Placement and routing happen before show, so the window appears already at its place and on
  // its route.
  place_on_pointer_monitor(app, *window);
  return_to_route(*window);
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void on_quick_capture_shortcut(const shell::AppHandle& app, const shell::plugins::Shortcut&,
                               shell::plugins::ShortcutEvent event) {
  // Release events and the identity of the shortcut are ignored; every press toggles.
  if (event.state == shell::plugins::ShortcutState::Pressed) open_quick_capture(app);
}

// Each of these three commands looks the window up anew and ignores the result of its action.
void hide_quick_capture(const shell::AppHandle& app) {
  if (auto window = app.window(kQuickLabel)) (void)window->hide();
}

void minimize_quick_capture(const shell::AppHandle& app) {
  if (auto window = app.window(kQuickLabel)) (void)window->minimize();
}

void start_dragging_quick_capture(const shell::AppHandle& app) {
  if (auto window = app.window(kQuickLabel)) (void)window->start_dragging();
}

}  // namespace vorlix_lib::desktop
