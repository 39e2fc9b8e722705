/*
 * Reads a GTK 3 window's state for the page, toggles maximize, picks the desktop's light or dark
 * preference and opens or closes the web view's inspector. window_info multiplies GTK's logical
 * pixels by the widget's scale factor. It takes geometry from the GDK surface once the window is
 * realized, and otherwise from the position GTK was asked for. It overrides the kept always-on-top
 * flag only where the window manager reports that state. desktop_theme asks the settings portal
 * and falls back to GTK's settings.
 */
#include "shell/backends/gtk/window_facts.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cctype>
#include <string_view>

#include "shell/backends/gtk/desktop_queries.hpp"
#include "shell/backends/gtk/gobject.hpp"

namespace shell::gtk {
namespace {

// 800×600 at scale 2 gives 1600×1200.
Size scaled_size(int width, int height, int scale) {
  return Size{static_cast<double>(width) * scale, static_cast<double>(height) * scale};
}

Position scaled_position(int x, int y, int scale) { return Position{x * scale, y * scale}; }

// org.freedesktop.appearance color-scheme: 1 prefers dark, 2 prefers light, 0 says nothing.
std::optional<Theme> portal_theme() {
  // Without a session bus named in the environment GIO might launch one of its own; the portal is not worth that.
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return std::nullopt;
  // Errors are ignored; no connection simply means no portal answer.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return std::nullopt;
  // The short timeout and NO_AUTO_START keep a missing or slow portal from stalling the caller.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 300, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return std::nullopt;
  // The answer is a variant, wrapped once more by older portals.
  GVariant* value = g_variant_get_child_value(reply, 0);
  g_variant_unref(reply);
  // Unwraps any number of variant layers.
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<Theme> theme;
  // Any other type or value, 0 included, leaves theme empty, so desktop_theme falls back to GTK.
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    const guint32 scheme = g_variant_get_uint32(value);
    if (scheme == 1) theme = Theme::Dark;
    if (scheme == 2) theme = Theme::Light;
  }
  if (value != nullptr) g_variant_unref(value);
  return theme;
}

// Whether the window manager reports the window's "above" state, so that the state, not the wish, counts.
bool reports_above(GdkWindow* surface) {
#ifdef GDK_WINDOWING_X11
  // On other windowing systems this is false and the kept flag stands.
  if (GDK_IS_X11_WINDOW(surface))
    return gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(surface),
                                               gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE")) != FALSE;
#endif
  (void)surface;
  return false;
}

// A dark preference wins. Otherwise a theme name ending in "-dark" in any letter case, such as
// "Adwaita-Dark", counts as dark. With no settings the answer is Light.
Theme gtk_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return Theme::Light;
  gboolean prefer_dark = FALSE;
  gchar* raw_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &raw_name, nullptr);
  GChars name(raw_name);
  if (prefer_dark) return Theme::Dark;
  std::string text = name ? name.get() : "";
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.ends_with("-dark") ? Theme::Dark : Theme::Light;
}

}  // namespace

WindowInfo window_info(GtkWidget* widget, GtkWidget* view, const WindowFlags& flags) {
  GtkWindow* window = GTK_WINDOW(widget);
  // GTK counts in its own pixels, GDK_SCALE of them to a physical one.
  const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  WindowInfo info;
  const char* title = gtk_window_get_title(window);
  info.title = title != nullptr ? title : "";
  info.visible = gtk_widget_get_visible(widget) != FALSE;
  info.focused = has_input_focus(widget);
  info.maximized = gtk_window_is_maximized(window) != FALSE;
  info.decorated = gtk_window_get_decorated(window) != FALSE;
  info.resizable = gtk_window_get_resizable(window) != FALSE;
  info.maximizable = flags.maximizable;
  info.minimizable = flags.minimizable;
  info.closable = flags.closable;
  info.enabled = gtk_widget_get_sensitive(widget) != FALSE;
  info.always_on_top = flags.always_on_top;
  info.scale_factor = scale;

  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  info.inner_size = scaled_size(width, height, scale);
  GdkWindow* surface = gtk_widget_get_window(widget);
  // An unrealized window has no reliable surface state or frame.
  if (surface != nullptr && gtk_widget_get_realized(widget)) {
    const GdkWindowState state = gdk_window_get_state(surface);
    info.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    info.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    // Only a window manager that supports the hint can override the kept flag.
    if (reports_above(surface)) info.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
    int x = 0;
    int y = 0;
    gdk_window_get_origin(surface, &x, &y);
    info.inner_position = scaled_position(x, y, scale);
    GdkRectangle frame{};
    // The frame extents include decorations, so outer size and position can differ from the inner
    // ones.
    gdk_window_get_frame_extents(surface, &frame);
    info.outer_position = scaled_position(frame.x, frame.y, scale);
    info.outer_size = scaled_size(frame.width, frame.height, scale);
  } else {
    // Never shown: where the window manager was asked to put it, without a frame yet.
    int x = 0;
    int y = 0;
    gtk_window_get_position(window, &x, &y);
    info.inner_position = info.outer_position = scaled_position(x, y, scale);
    info.outer_size = info.inner_size;
  }

  int view_x = 0;
  int view_y = 0;
  // The view's offset is known only when it is realized and shares the window's toplevel.
  // Otherwise it keeps the default position and takes the window's inner size.
  if (gtk_widget_get_realized(view) && gtk_widget_translate_coordinates(view, widget, 0, 0, &view_x, &view_y)) {
    info.webview_position = scaled_position(view_x, view_y, scale);
    info.webview_size = scaled_size(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view), scale);
  } else {
    info.webview_size = info.inner_size;
  }
  return info;
}

void toggle_maximize(GtkWidget* window) {
  if (gtk_window_is_maximized(GTK_WINDOW(window))) gtk_window_unmaximize(GTK_WINDOW(window));
  else gtk_window_maximize(GTK_WINDOW(window));
}

Theme desktop_theme() { return portal_theme().value_or(gtk_theme()); }

void allow_devtools(GtkWidget* view) {
#if SHELL_DEVTOOLS
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
#else
  (void)view;
#endif
}

// A non-null inspector web view means the inspector is open, so the call closes it; otherwise it
// shows it.
Result<void> toggle_devtools(GtkWidget* view) {
#if SHELL_DEVTOOLS
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(view));
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) webkit_web_inspector_close(inspector);
  else webkit_web_inspector_show(inspector);
  return {};
#else
  (void)view;
  return fail("the developer tools are not part of this build");
#endif
}

}  // namespace shell::gtk
