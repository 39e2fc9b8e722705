#include "shell/backends/gtk/desktop_queries.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cmath>
#include <memory>

namespace shell::gtk {

Result<PointerPosition> pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return fail("no pointer device");
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
  return PointerPosition{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
}

Result<std::vector<Monitor>> monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display");
  std::vector<Monitor> out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g{};
    gdk_monitor_get_geometry(m, &g);
    const int scale = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    GdkRectangle work{};
    gdk_monitor_get_workarea(m, &work);
    out.push_back(Monitor{model != nullptr ? model : "", {g.x * scale, g.y * scale},
                          static_cast<std::uint32_t>(g.width * scale), static_cast<std::uint32_t>(g.height * scale),
                          static_cast<double>(scale),
                          ScreenArea{{work.x * scale, work.y * scale}, static_cast<std::uint32_t>(work.width * scale),
                                     static_cast<std::uint32_t>(work.height * scale)},
                          gdk_monitor_is_primary(m) != FALSE});
  }
  return out;
}

namespace {

using Activated = std::function<void(const std::string&)>;

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* entry = static_cast<std::pair<std::shared_ptr<Activated>, std::string>*>(data);
  (*entry->first)(entry->second);
}

void fill(GtkMenuShell* shell, const std::vector<MenuEntry>& entries, const std::shared_ptr<Activated>& activated) {
  for (const auto& e : entries) {
    GtkWidget* item = nullptr;
    switch (e.kind) {
      case MenuEntry::Kind::Separator: item = gtk_separator_menu_item_new(); break;
      case MenuEntry::Kind::Check:
        item = gtk_check_menu_item_new_with_label(e.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
        break;
      default: item = gtk_menu_item_new_with_label(e.text.c_str()); break;
    }
    if (e.kind != MenuEntry::Kind::Separator) {
      gtk_widget_set_sensitive(item, e.enabled);
      if (e.kind == MenuEntry::Kind::Submenu) {
        GtkWidget* sub = gtk_menu_new();
        fill(GTK_MENU_SHELL(sub), e.items, activated);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
      } else {
        g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                              new std::pair<std::shared_ptr<Activated>, std::string>(activated, e.id),
                              [](gpointer data, GClosure*) {
                                delete static_cast<std::pair<std::shared_ptr<Activated>, std::string>*>(data);
                              },
                              GConnectFlags{});
      }
    }
    gtk_menu_shell_append(shell, item);
  }
}

}  // namespace

GtkWidget* build_menu(const std::vector<MenuEntry>& entries, bool bar, Activated activated) {
  GtkWidget* menu = bar ? gtk_menu_bar_new() : gtk_menu_new();
  fill(GTK_MENU_SHELL(menu), entries, std::make_shared<Activated>(std::move(activated)));
  gtk_widget_show_all(menu);
  return menu;
}

bool has_input_focus(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface == nullptr || !GDK_IS_X11_WINDOW(surface)) return gtk_window_is_active(GTK_WINDOW(window)) != FALSE;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(surface));
  const ::Window ours = GDK_WINDOW_XID(surface);
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // The focus may sit on a child of ours; walk up to the root.
  while (focus != None && focus != PointerRoot) {
    if (focus == ours) return true;
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
#else
  return gtk_window_is_active(GTK_WINDOW(window)) != FALSE;
#endif
}

}  // namespace shell::gtk
