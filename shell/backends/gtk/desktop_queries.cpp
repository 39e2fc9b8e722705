/*
 * Answers desktop questions through GDK and GTK. It reports the pointer position and the monitor
 * list, both converted from GTK's logical pixels into physical ones, and derives each monitor's
 * page scale from the window scale and the screen resolution. It builds native menus whose items
 * report their entry id to one shared callback; each activatable item owns a small heap pair,
 * freed with its signal closure, that keeps the callback alive. It also tells whether the X input
 * focus lies in a given window.
 */
#include "shell/backends/gtk/desktop_queries.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cmath>
#include <memory>

#include "shell/backends/gtk/key_grabs.hpp"

namespace shell::gtk {

Result<PointerPosition> pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  // Any missing link in the chain from display to seat to pointer ends here.
  if (pointer == nullptr) return fail("no pointer device");
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  // GDK gives logical coordinates, and scaling by the monitor under the pointer gives physical
  // ones: (500, 300) at scale 2 becomes (1000, 600). Where no monitor is found, scale 1 is
  // assumed.
  const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
  return PointerPosition{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
}

// What one CSS pixel of a page measures on a monitor, in physical pixels: GTK's integer window scale, times the
// zoom that WebKit gives every page for the desktop's font resolution (Xft.dpi, GDK_DPI_SCALE) over 96 dpi. Where
// the desktop scales by a fraction, that is all it has: 144 dpi at window scale 1 is 1.5.
double page_scale(GdkDisplay* display, int window_scale) {
  const double dpi = gdk_screen_get_resolution(gdk_display_get_default_screen(display));
  // A resolution of zero or below means none is set, and then the window scale alone is used.
  return dpi > 0 ? window_scale * dpi / 96.0 : window_scale;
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
    // Geometry and work area are both multiplied by the integer scale, so a 1920×1080 monitor at
    // scale 2 is reported as 3840×2160, with its origin scaled too. A null model becomes an empty
    // string.
    out.push_back(Monitor{model != nullptr ? model : "",
                          {g.x * scale, g.y * scale},
                          static_cast<std::uint32_t>(g.width * scale),
                          static_cast<std::uint32_t>(g.height * scale),
                          page_scale(display, scale),
                          ScreenArea{{work.x * scale, work.y * scale},
                                     static_cast<std::uint32_t>(work.width * scale),
                                     static_cast<std::uint32_t>(work.height * scale)},
                          gdk_monitor_is_primary(m) != FALSE});
  }
  return out;
}

namespace {

using Activated = std::function<void(const std::string&)>;

void on_item_activate(GtkMenuItem*, gpointer data) {
  // The pair holds the shared callback and this item's id; fill allocates it, and the closure's
  // destroy notify frees it.
  auto* entry = static_cast<std::pair<std::shared_ptr<Activated>, std::string>*>(data);
  (*entry->first)(entry->second);
}

GdkModifierType gdk_modifiers(std::uint8_t modifiers) {
  unsigned mods = 0;
  if (modifiers & kControl) mods |= GDK_CONTROL_MASK;
  // Alt maps to GDK's MOD1 mask.
  if (modifiers & kAlt) mods |= GDK_MOD1_MASK;
  if (modifiers & kShift) mods |= GDK_SHIFT_MASK;
  if (modifiers & kSuper) mods |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mods);
}

// The icon at the theme's menu size, its proportions kept.
GtkWidget* menu_image(const Image& icon) {
  // Zero sizes, or a buffer that is not exactly width × height × 4 bytes of RGBA, give no image,
  // and the item falls back to a plain label.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* full = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                              static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  g_bytes_unref(bytes);
  int side = 16;
  gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &side, nullptr);
  // The longer side is fitted to the menu size: with side 16, a 32×16 icon gives k 0.5 and 16×8.
  // The max with 1 keeps a thin icon such as 100×2 from rounding to a height of 0.
  const double k = static_cast<double>(side) / std::max(icon.width, icon.height);
  GdkPixbuf* scaled =
      gdk_pixbuf_scale_simple(full, std::max(1, static_cast<int>(std::lround(icon.width * k))),
                              std::max(1, static_cast<int>(std::lround(icon.height * k))), GDK_INTERP_BILINEAR);
  g_object_unref(full);
  GtkWidget* image = gtk_image_new_from_pixbuf(scaled);
  g_object_unref(scaled);
  return image;
}

// The label shows the accelerator's keys at its right, as GTK writes them ("Ctrl+Shift+N").
void show_accelerator(GtkWidget* label, const MenuEntry& e) {
  // Only a GtkAccelLabel can show the keys. Entries without an accelerator, or whose chord does
  // not parse, show none.
  if (!e.accelerator || !GTK_IS_ACCEL_LABEL(label)) return;
  auto chord = chord_of(*e.accelerator);
  if (!chord) return;
  const guint keyval = gdk_keyval_from_name(gdk_key_name(chord->key).c_str());
  // This only sets the text shown beside the label; no key binding is installed. A key name that
  // GDK does not know yields VoidSymbol, and then nothing is shown.
  if (keyval != GDK_KEY_VoidSymbol)
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keyval, gdk_modifiers(chord->modifiers));
}

// A text or icon item; an icon stands before the label.
GtkWidget* labelled_item(const MenuEntry& e) {
  GtkWidget* item = gtk_menu_item_new();
  GtkWidget* label = gtk_accel_label_new(e.text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  show_accelerator(label, e);
  GtkWidget* image = e.kind == MenuEntry::Kind::Icon && e.icon ? menu_image(*e.icon) : nullptr;
  if (image == nullptr) {
    gtk_container_add(GTK_CONTAINER(item), label);
    return item;
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_container_add(GTK_CONTAINER(box), image);
  // The label is packed at the end and expands, so it fills the space to the right of the image
  // and its accelerator text stays at the right edge.
  gtk_box_pack_end(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(item), box);
  return item;
}

void fill(GtkMenuShell* shell, const std::vector<MenuEntry>& entries, const std::shared_ptr<Activated>& activated) {
  for (const auto& e : entries) {
    GtkWidget* item = nullptr;
    switch (e.kind) {
      case MenuEntry::Kind::Separator: item = gtk_separator_menu_item_new(); break;
      case MenuEntry::Kind::Check:
        item = gtk_check_menu_item_new_with_label(e.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
        // The check item's child is the label GTK made for it; show_accelerator ignores it if it
        // is not an accel label.
        show_accelerator(gtk_bin_get_child(GTK_BIN(item)), e);
        break;
      case MenuEntry::Kind::Submenu: item = gtk_menu_item_new_with_label(e.text.c_str()); break;
      default: item = labelled_item(e); break;
    }
    if (e.kind != MenuEntry::Kind::Separator) {
      gtk_widget_set_sensitive(item, e.enabled);
      // A submenu recurses with the same shared callback and gets no activate handler of its own;
      // separators get neither sensitivity nor a handler.
      if (e.kind == MenuEntry::Kind::Submenu) {
        GtkWidget* sub = gtk_menu_new();
        fill(GTK_MENU_SHELL(sub), e.items, activated);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
      } else {
        // Each activatable item holds its own copy of the shared_ptr, so the callback lives as
        // long as any item that can call it.
        g_signal_connect_data(
            item, "activate", G_CALLBACK(on_item_activate),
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
  // Every item, including those in nested submenus, is made visible, since new widgets start
  // hidden.
  gtk_widget_show_all(menu);
  return menu;
}

bool has_input_focus(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* surface = gtk_widget_get_window(window);
  // Without an X11 window, because it is not realized yet or another GDK backend is in use, GTK's
  // own active-window state answers.
  if (surface == nullptr || !GDK_IS_X11_WINDOW(surface)) return gtk_window_is_active(GTK_WINDOW(window)) != FALSE;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(surface));
  const ::Window ours = GDK_WINDOW_XID(surface);
  ::Window focus = None;
  int revert = 0;
  // The focus may also come back as None or PointerRoot, and the loop treats both as not ours.
  XGetInputFocus(display, &focus, &revert);
  // The focus may sit on a child of ours; walk up to the root.
  while (focus != None && focus != PointerRoot) {
    if (focus == ours) return true;
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // A failed query ends the search as not focused. Only the parent is needed, so the children
    // list is just freed.
    if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    // Reaching a direct child of the root without meeting our window means the focus is in another
    // top-level window.
    if (parent == root) return false;
    focus = parent;
  }
  return false;
#else
  return gtk_window_is_active(GTK_WINDOW(window)) != FALSE;
#endif
}

}  // namespace shell::gtk
