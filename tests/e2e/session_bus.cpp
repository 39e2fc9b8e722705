/*
 * Starts a private dbus-daemon, serves a StatusNotifierWatcher object on a background GLib thread,
 * and makes blocking client calls to tray items and their exported menus. SessionBus launches the
 * daemon and polls for its socket. BusService gives one object a thread with its own main context:
 * it connects, registers the object, requests its well-known name, then runs a loop until the
 * destructor quits it. Watcher wraps a BusService whose handlers record item registrations in a
 * mutex-guarded list that tests wait on by index. BusClient opens its own connection and turns
 * replies into GVariant text or id/label pairs.
 */
#include "tests/e2e/session_bus.hpp"

#include <gio/gio.h>

#include <future>

namespace e2e {
namespace {

// BusService registers only the first interface of this node, so the watcher interface must stay
// first.
constexpr char kWatcherXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

// The message-bus flag makes GLib say Hello, giving the connection a unique name; with no error
// pointer, a failed connect just returns null.
GDBusConnection* connect_to(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// Both watcher methods take one string, so the same parse serves each; `sender` is the caller's
// unique name and becomes the Registration's bus destination.
void watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  const gchar* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    // The path form: the caller is the service.
    static_cast<Watcher*>(data)->record(Registration{sender, service});
  }
  // Every call, including host registration, gets an empty reply so blocking callers return at
  // once.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Answers are fixed and ignore what has been recorded: any property not named, such as
// RegisteredStatusNotifierItems, reads as an empty string array.
GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                           gpointer) {
  const std::string_view n(name);
  if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (n == "ProtocolVersion") return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

}  // namespace

SessionBus::SessionBus(const std::filesystem::path& dir) {
  const auto socket = dir / "bus";
  address_ = "unix:path=" + socket.string();
  // `--nofork` keeps the daemon as the Program's own child, so resetting daemon_ ends it.
  daemon_ = std::make_unique<Program>("/usr/bin/dbus-daemon",
                                      std::vector<std::string>{"--config-file=/usr/share/dbus-1/session.conf",
                                                               "--nofork", "--nopidfile", "--address=" + address_},
                                      std::vector<std::string>{"PATH=/usr/bin:/bin"}, dir, "dbus-daemon");
  // Polls up to 200 times at 10 ms, about 2 s, for the socket file; up_ stays false if it never
  // appears.
  for (int i = 0; i < 200 && !up_; ++i) {
    up_ = std::filesystem::exists(socket);
    if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

SessionBus::~SessionBus() { daemon_.reset(); }

BusService::BusService(const std::string& address, const Object& object, void* data) {
  // The constructor blocks on ready.get() below, so capturing `started` by reference stays valid
  // for as long as the thread uses it.
  std::promise<bool> started;
  auto ready = started.get_future();
  thread_ = std::thread([this, address, object, data, &started] {
    // Pushing a fresh context as thread-default makes the connection dispatch its method and
    // property callbacks on this thread's loop rather than the caller's.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = connect_to(address);
    bool ok = bus != nullptr;
    guint registered = 0;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(object.xml, nullptr);
    if (ok) {
      registered = g_dbus_connection_register_object(bus, object.path, node->interfaces[0], object.vtable, data,
                                                     nullptr, nullptr);
      // Flag 4 is DBUS_NAME_FLAG_DO_NOT_QUEUE; the call waits up to 2000 ms.
      GVariant* owned =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", object.name, 4u), G_VARIANT_TYPE("(u)"),
                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      ok = owned != nullptr;
      if (owned) g_variant_unref(owned);
    }
    // Both fields are written before set_value, so the constructor reads them only after get() has
    // returned.
    loop_ = loop;
    connection_ = bus;
    started.set_value(ok);
    // The loop runs until the destructor quits it; on failed setup the thread goes straight to
    // cleanup and ends.
    if (ok) g_main_loop_run(loop);
    if (registered != 0) g_dbus_connection_unregister_object(bus, registered);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  up_ = ready.get();
}

BusService::~BusService() {
  // Quitting only when up_ matches the thread: the loop runs only on success, and join then waits
  // for the unregister, close and unrefs.
  if (up_) g_main_loop_quit(static_cast<GMainLoop*>(loop_));
  thread_.join();
}

namespace {
// Supplies a method handler and a property getter; with no setter, the properties are read-only.
const GDBusInterfaceVTable kWatcherVtable = {watcher_call, watcher_property, nullptr, {}};
}  // namespace

// `this` reaches watcher_call as `data`; service_ is declared last, so the mutex and list exist
// before any call arrives.
Watcher::Watcher(const std::string& address)
    : service_(address, {"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml, &kWatcherVtable},
               this) {}

void Watcher::record(Registration r) {
  std::lock_guard lock(mutex_);
  registrations_.push_back(std::move(r));
  changed_.notify_all();
}

// Index 0 is the first registration ever recorded; the entry is returned by copy under the lock,
// or nullopt once the timeout passes with too few.
std::optional<Registration> Watcher::wait_registration(std::size_t index, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return registrations_.size() > index; })) return std::nullopt;
  return registrations_[index];
}

BusClient::BusClient(const std::string& address) : connection_(connect_to(address)) {}

BusClient::~BusClient() {
  if (connection_ != nullptr) g_object_unref(connection_);
}

// The destination is the registering caller's unique name, and the call times out after 5 s;
// string values print quoted, so the Id "vorlix-tray" comes back as 'vorlix-tray'.
std::string BusClient::item_property(const Registration& item, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(connection_, item.sender.c_str(), item.path.c_str(),
                                                "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return "<no answer>";
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  gchar* text = g_variant_print(value, FALSE);
  std::string out = text;
  g_free(text);
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

// (5, 5) is passed as the x, y arguments that the item methods take; the reply is discarded.
void BusClient::call_item(const Registration& item, const std::string& method) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, item.sender.c_str(), item.path.c_str(), "org.kde.StatusNotifierItem", method.c_str(),
      g_variant_new("(ii)", 5, 5), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

namespace {

// Takes the text between the first and last single quote, so "objectpath '/MenuBar/1'" yields
// "/MenuBar/1"; with fewer than two quotes the text is returned unchanged.
std::string menu_path(BusClient& client, const Registration& item) {
  std::string text = client.item_property(item, "Menu");  // objectpath '/MenuBar/1' or '/MenuBar/1'
  const auto start = text.find('\'');
  const auto end = text.rfind('\'');
  return start == std::string::npos || end <= start ? text : text.substr(start + 1, end - start - 1);
}

}  // namespace

std::vector<std::pair<int, std::string>> BusClient::menu(const Registration& item) {
  std::vector<std::pair<int, std::string>> out;
  const std::string path = menu_path(*this, item);
  const gchar* no_props[] = {nullptr};
  // Asks for the layout from root id 0 with depth -1 and an empty property-name list.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, item.sender.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, -1, no_props), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return out;
  guint revision = 0;
  GVariant* layout = nullptr;
  // The layout is (id, properties, children); child 2 is an array of variants, each boxing one
  // entry of the same shape.
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    std::string text;
    // Entries without a "label" property are kept with empty text, so the output has one pair per
    // top-level entry.
    if (g_variant_lookup(props, "label", "&s", &label)) text = label;
    out.emplace_back(id, text);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return out;
}

std::string BusClient::menu_property(const Registration& item, int id, const std::string& name) {
  const std::string path = menu_path(*this, item);
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, item.sender.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetProperty",
      g_variant_new("(is)", id, name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // No reply gives an empty string, unlike item_property's "<no answer>".
  if (reply == nullptr) return {};
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  gchar* text = g_variant_print(value, FALSE);
  std::string out(text);
  g_free(text);
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

void BusClient::click(const Registration& item, int id) {
  const std::string path = menu_path(*this, item);
  // Sends a "clicked" event with int32 0 as data and timestamp 0; the reply is discarded.
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, item.sender.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
                                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

}  // namespace e2e
