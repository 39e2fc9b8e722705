// StatusNotifierItem (the freedesktop tray protocol, org.kde.* names) on GDBus, the menu through libdbusmenu-glib.
#include "shell/backends/gtk/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "shell/backends/gtk/gobject.hpp"
#include "shell/backends/gtk/key_grabs.hpp"

namespace shell::gtk {
namespace {

// The watcher's bus name also serves as its interface name in RegisterStatusNotifierItem.
// kCallTimeoutMs caps each synchronous call, so a stuck watcher or bus daemon blocks the caller
// for at most two seconds.
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr int kCallTimeoutMs = 2000;

// connect() parses this once into node, and export_item registers interfaces[0], which is this
// single interface. The property and method names here must therefore match the ones get_property
// and call_method compare against.
constexpr char kItemXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// One tray icon. Impl::items owns it through a unique_ptr, so its address never moves. GDBus hands
// &item to get_property and call_method, and every menu entry's activation handler keeps it as
// well.
struct Item {
  StatusNotifierTrays::Impl* owner = nullptr;
  TrayOptions options;
  std::string path;       // the item's object
  std::string menu_path;  // its dbusmenu
  // GDBus registration id set by export_item. Zero means not exported; unexport checks for zero
  // and resets to it.
  guint registration = 0;
  GObjectPtr<DbusmenuServer> menu;
  // set_menu rebuilds this on every update. on_activated looks up the activated entry's number
  // here, so entries with no mapping, such as separators and the root, produce no event.
  std::map<int, std::string> ids;  // dbusmenu's numbers → entry ids
  // Set only after a successful RegisterStatusNotifierItem reply. on_watcher_vanished clears it
  // for every item, so the next on_watcher_appeared registers them again.
  bool registered = false;
};

// dbusmenu's "shortcut": one chord, its modifier names and then the key's name.
GVariant* menu_shortcut(const std::string& accelerator) {
  // chord_of returns nothing for a string it cannot parse; the null result then makes fill leave
  // the shortcut unset.
  auto chord = chord_of(accelerator);
  if (!chord) return nullptr;
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  if (chord->modifiers & kControl) g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_CONTROL);
  if (chord->modifiers & kAlt) g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_ALT);
  if (chord->modifiers & kShift) g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_SHIFT);
  if (chord->modifiers & kSuper) g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_SUPER);
  // Modifiers come first in a fixed order, Control, Alt, Shift, Super, then the key name.
  // Control+Shift on a key gives [[CONTROL, SHIFT, key]].
  g_variant_builder_add(&keys, "s", gdk_key_name(chord->key).c_str());
  GVariantBuilder chords;
  g_variant_builder_init(&chords, G_VARIANT_TYPE("aas"));
  // The outer array carries exactly one chord.
  g_variant_builder_add_value(&chords, g_variant_builder_end(&keys));
  return g_variant_builder_end(&chords);
}

// dbusmenu's "icon-data": the icon as PNG bytes.
void set_menu_icon(DbusmenuMenuitem* entry, const Image& icon) {
  // The buffer must hold exactly width×height RGBA pixels; a 16×16 icon needs 1024 bytes. Any
  // other size, or a zero dimension, leaves the entry without an icon.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  // Rows are packed, so the rowstride is width×4. Alpha on and 8 bits per sample match the RGBA
  // layout.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  // The pixbuf keeps its own reference to the bytes, so dropping this one does not free the pixels
  // it reads.
  g_bytes_unref(bytes);
  gchar* png = nullptr;
  gsize size = 0;
  // A failed PNG encode just leaves the entry without an icon. png is allocated, and so freed,
  // only on success.
  if (gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr)) {
    dbusmenu_menuitem_property_set_byte_array(entry, DBUSMENU_MENUITEM_PROP_ICON_DATA,
                                              reinterpret_cast<const guchar*>(png), size);
    g_free(png);
  }
  g_object_unref(pixbuf);
}

// Builds the a(iiay) pixmap list. Without an icon the list is empty, which is how ToolTip sends no
// image.
GVariant* pixmaps(const std::optional<Image>& icon) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (icon) {
    // ARGB32 in network byte order.
    std::vector<std::uint8_t> argb(icon->rgba.size());
    // Rotates each RGBA pixel so alpha leads: R,G,B,A = 10,20,30,255 becomes 255,10,20,30. The i +
    // 3 bound skips a trailing partial pixel, whose zero-initialised bytes stay zero.
    for (std::size_t i = 0; i + 3 < icon->rgba.size(); i += 4) {
      argb[i] = icon->rgba[i + 3];
      argb[i + 1] = icon->rgba[i];
      argb[i + 2] = icon->rgba[i + 1];
      argb[i + 3] = icon->rgba[i + 2];
    }
    // The bytes are copied into the variant, so argb may be destroyed afterwards.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(icon->width), static_cast<gint32>(icon->height), bytes);
  }
  return g_variant_builder_end(&list);
}

}  // namespace

// Shared by all tray icons: one session-bus connection, the parsed interface, a watch on the
// watcher's name, and the items keyed by caller id. std::less<> lets remove look up a string_view
// without building a string.
struct StatusNotifierTrays::Impl {
  std::function<BackendHost*()> host;
  GObjectPtr<GDBusConnection> bus;
  GDBusNodeInfo* node = nullptr;
  guint watch = 0;
  bool watcher_present = false;
  // Source of object-path numbers. Numbers are never reused, so an id that is removed and set
  // again gets fresh paths.
  int next = 1;
  std::map<std::string, std::unique_ptr<Item>, std::less<>> items;

  // The body runs before any member is destroyed, so every object is unregistered while bus is
  // still held. The name watch is also cancelled before its `this` user data is freed.
  ~Impl() {
    for (auto& [id, item] : items) unexport(*item);
    if (watch != 0) g_bus_unwatch_name(watch);
    if (node != nullptr) g_dbus_node_info_unref(node);
  }

  // Lazy and repeatable. The first set() connects and later calls return at once. A failure leaves
  // bus empty, so the next set() tries again.
  Result<void> connect() {
    if (bus) return {};
    GError* raw = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (connection == nullptr) {
      GErrorPtr error(raw);
      return fail(std::string("no session bus: ") + (error ? error->message : "unknown error"));
    }
    bus = adopt(connection);
    node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    // `this` is passed with no destroy notify, which is why ~Impl must unwatch. If the name
    // already has an owner, on_watcher_appeared runs later from the main loop.
    watch = g_bus_watch_name_on_connection(bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                           on_watcher_vanished, this, nullptr);
    return {};
  }

  // Runs from the main loop whenever the watcher name gains an owner. Errors are dropped because
  // there is no caller to report to; a failed item stays unregistered until the next appearance or
  // set().
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->watcher_present = true;
    for (auto& [id, item] : self->items)
      if (!item->registered) (void)self->register_with_watcher(*item);
  }

  // Registrations are lost with the watcher. Items stay exported, marked unregistered, until
  // on_watcher_appeared registers them again.
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->watcher_present = false;
    for (auto& [id, item] : self->items) item->registered = false;
  }

  // NO_AUTO_START stops the bus from launching a watcher just for this call. Only a reply sets
  // registered; an error or timeout returns the bus's message and leaves the flag unchanged.
  Result<void> register_with_watcher(Item& item) {
    GError* raw = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                                    g_variant_new("(s)", item.path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                    kCallTimeoutMs, nullptr, &raw);
    if (reply == nullptr) {
      GErrorPtr error(raw);
      return fail(std::string("the StatusNotifierWatcher refused the tray icon: ") +
                  (error ? error->message : "unknown error"));
    }
    g_variant_unref(reply);
    item.registered = true;
    return {};
  }

  // Asks the bus daemon directly because watcher_present is only updated by main-loop callbacks.
  // Right after connect() those have not run yet. Any failed call counts as no owner.
  bool watcher_has_owner() {
    GVariant* reply =
        g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
  }

  // ---- the item object ----

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                                gpointer data) {
    // data is the Item given at export. A name not listed returns null.
    const auto& item = *static_cast<Item*>(data);
    const auto& o = item.options;
    const std::string_view n(name);
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(o.id.c_str());
    // When no title is set, the tooltip text stands in for it.
    if (n == "Title") return g_variant_new_string(o.title.empty() ? o.tooltip.c_str() : o.title.c_str());
    // Visibility is expressed through Status. An invisible icon stays exported and registered but
    // Passive.
    if (n == "Status") return g_variant_new_string(o.visible ? "Active" : "Passive");
    if (n == "WindowId") return g_variant_new_int32(0);
    // Icons travel only as pixmaps, so every icon-name property is empty.
    if (n == "IconName" || n == "AttentionIconName" || n == "OverlayIconName") return g_variant_new_string("");
    if (n == "IconPixmap") return pixmaps(o.icon);
    // ToolTip is (icon name, pixmaps, title, description). Only the title slot carries the text.
    if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), o.tooltip.c_str(), "");
    // Claimed only when menu_on_left_click is set and a menu exists.
    if (n == "ItemIsMenu") return g_variant_new_boolean(o.menu_on_left_click && o.menu);
    if (n == "Menu") return g_variant_new_object_path(item.menu_path.c_str());
    return nullptr;
  }

  static void call_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // data is the Item given at export.
    const auto& item = *static_cast<Item*>(data);
    const std::string_view m(method);
    gint32 x = 0;
    gint32 y = 0;
    // Scroll's arguments are (delta, orientation), not (ii), so only the other methods unpack
    // coordinates.
    if (m != "Scroll") g_variant_get(parameters, "(ii)", &x, &y);
    // Every call gets an empty reply first, even Scroll and even when no host remains. Those two
    // cases then stop without an event.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    BackendHost* host = item.owner->host();
    if (host == nullptr || m == "Scroll") return;
    // Coordinates pass through as the tray host sent them. SecondaryActivate, the only other
    // method left, becomes a middle click.
    TrayEvent event;
    event.id = item.options.id;
    event.position = {static_cast<double>(x), static_cast<double>(y)};
    // The tray host shows the exported menu for ContextMenu itself; each of these is a finished click.
    event.button = m == "Activate" ? MouseButton::Left : m == "ContextMenu" ? MouseButton::Right : MouseButton::Middle;
    host->on_tray_event(event);
  }

  // The vtable is static because GDBus keeps pointing to it while the object is registered. A
  // failed registration leaves the id at 0.
  void export_item(Item& item) {
    static const GDBusInterfaceVTable vtable = {call_method, get_property, nullptr, {}};
    item.registration = g_dbus_connection_register_object(bus.get(), item.path.c_str(), node->interfaces[0], &vtable,
                                                          &item, nullptr, nullptr);
  }

  // The id is reset to 0, so a second call does nothing.
  void unexport(Item& item) {
    if (item.registration != 0) g_dbus_connection_unregister_object(bus.get(), item.registration);
    item.registration = 0;
  }

  // A null destination broadcasts the signal to every listener. A floating args variant is
  // consumed by the call.
  void emit(const Item& item, const char* signal, GVariant* args = nullptr) {
    g_dbus_connection_emit_signal(bus.get(), nullptr, item.path.c_str(), kItemInterface, signal, args, nullptr);
  }

  // ---- the menu ----

  static void on_activated(DbusmenuMenuitem* entry, guint, gpointer data) {
    // dbusmenu numbers entries itself; ids maps the number back to the caller's id. A number
    // absent from the current map is ignored.
    auto* item = static_cast<Item*>(data);
    auto found = item->ids.find(dbusmenu_menuitem_get_id(entry));
    if (found == item->ids.end()) return;
    if (BackendHost* host = item->owner->host()) host->on_menu_event(found->second);
  }

  // Recurses into submenus. Separators get only their type, with no id mapping and no handler.
  static void fill(Item& item, DbusmenuMenuitem* parent, const std::vector<MenuEntry>& entries) {
    for (const auto& e : entries) {
      DbusmenuMenuitem* child = dbusmenu_menuitem_new();
      if (e.kind == MenuEntry::Kind::Separator) {
        dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      } else {
        dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, e.text.c_str());
        dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED, e.enabled);
        if (e.kind == MenuEntry::Kind::Check) {
          dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
          dbusmenu_menuitem_property_set_int(
              child, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
              e.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
        }
        if (e.accelerator)
          if (GVariant* shortcut = menu_shortcut(*e.accelerator))
            dbusmenu_menuitem_property_set_variant(child, DBUSMENU_MENUITEM_PROP_SHORTCUT, shortcut);
        // Only Icon entries use their icon field.
        if (e.kind == MenuEntry::Kind::Icon && e.icon) set_menu_icon(child, *e.icon);
        if (e.kind == MenuEntry::Kind::Submenu) fill(item, child, e.items);
        // Submenu parents are mapped and connected too, so activating one also reports its id.
        item.ids[dbusmenu_menuitem_get_id(child)] = e.id;
        g_signal_connect(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated), &item);
      }
      dbusmenu_menuitem_child_append(parent, child);
      // The parent now holds the child, so the reference from dbusmenu_menuitem_new is released.
      g_object_unref(child);
    }
  }

  // Replaces the whole tree. ids is cleared first because the new entries get new numbers. With no
  // menu, an empty root is still served at menu_path.
  static void set_menu(Item& item) {
    item.ids.clear();
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    if (item.options.menu) fill(item, root, *item.options.menu);
    // The server takes its own reference to root, so the local one is released next.
    dbusmenu_server_set_root(item.menu.get(), root);
    g_object_unref(root);
  }
};

// Nothing touches the bus here; the first set() connects.
StatusNotifierTrays::StatusNotifierTrays(std::function<BackendHost*()> host) : impl_(std::make_unique<Impl>()) {
  impl_->host = std::move(host);
}

StatusNotifierTrays::~StatusNotifierTrays() = default;

// Creates or updates the icon for options.id. An update replaces every option, rebuilds the menu
// and always announces icon, tooltip and title changes, but announces status only when visibility
// flipped.
Result<void> StatusNotifierTrays::set(const TrayOptions& options) {
  if (auto connected = impl_->connect(); !connected) return connected;
  auto found = impl_->items.find(options.id);
  if (found != impl_->items.end()) {
    Item& item = *found->second;
    // Compared before the assignment overwrites the old options.
    const bool status_changed = item.options.visible != options.visible;
    item.options = options;
    Impl::set_menu(item);
    impl_->emit(item, "NewIcon");
    impl_->emit(item, "NewToolTip");
    impl_->emit(item, "NewTitle");
    if (status_changed) impl_->emit(item, "NewStatus", g_variant_new("(s)", options.visible ? "Active" : "Passive"));
    // A registered item needs nothing more; otherwise registration is tried again.
    if (item.registered) return {};
    return impl_->watcher_has_owner() ? impl_->register_with_watcher(item)
                                      : fail("no StatusNotifierWatcher on the session bus");
  }
  // Paths come from the counter; the third item ever created gets /StatusNotifierItem/3 and
  // /MenuBar/3.
  auto item = std::make_unique<Item>();
  item->owner = impl_.get();
  item->options = options;
  const int n = impl_->next++;
  item->path = "/StatusNotifierItem/" + std::to_string(n);
  item->menu_path = "/MenuBar/" + std::to_string(n);
  item->menu = adopt(dbusmenu_server_new(item->menu_path.c_str()));
  Impl::set_menu(*item);
  // Exported before registering, so the object already answers when the watcher is told its path.
  impl_->export_item(*item);
  // The reference stays valid after the move because the map takes the same heap object.
  Item& held = *item;
  impl_->items.emplace(options.id, std::move(item));
  // On failure the item stays stored and exported, so on_watcher_appeared can register it later.
  if (!impl_->watcher_has_owner()) return fail("no StatusNotifierWatcher on the session bus");
  return impl_->register_with_watcher(held);
}

Result<void> StatusNotifierTrays::remove(std::string_view id) {
  auto found = impl_->items.find(id);
  if (found == impl_->items.end()) return fail("no tray icon " + std::string(id));
  // Hosts drop a passive item from view; the object itself goes with it.
  impl_->emit(*found->second, "NewStatus", g_variant_new("(s)", "Passive"));
  // Unexported before erase, so GDBus keeps no pointer to the freed Item.
  impl_->unexport(*found->second);
  impl_->items.erase(found);
  return {};
}

}  // namespace shell::gtk
