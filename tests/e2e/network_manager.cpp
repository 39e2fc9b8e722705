/*
 * Serves a read-only NetworkManager object on a D-Bus connection whose Connectivity and State
 * follow one online flag. The getter reads that flag from the NetworkManager given as user data on
 * every Get. set_online stores the flag and, once the bus service is up, also emits
 * PropertiesChanged with both new values.
 */
#include "tests/e2e/network_manager.hpp"

#include <gio/gio.h>

#include <string_view>

namespace e2e {
namespace {

constexpr char kName[] = "org.freedesktop.NetworkManager";
constexpr char kPath[] = "/org/freedesktop/NetworkManager";

// The introspection declares four read-only properties, and the getter below must answer each of
// them; Metered and NetworkingEnabled never change.
constexpr char kXml[] = R"xml(<node>
  <interface name="org.freedesktop.NetworkManager">
    <property name="Connectivity" type="u" access="read"/>
    <property name="State" type="u" access="read"/>
    <property name="Metered" type="u" access="read"/>
    <property name="NetworkingEnabled" type="b" access="read"/>
  </interface>
</node>)xml";

// NetworkManager's own numbers: connectivity NONE 1, FULL 4; state DISCONNECTED 20, CONNECTED_GLOBAL 70.
guint32 connectivity(bool online) { return online ? 4 : 1; }
guint32 state(bool online) { return online ? 70 : 20; }

GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                   gpointer data) {
  // The flag is read on each call, so a Get made after set_online already sees the new value, even
  // one made before the signal arrives.
  const bool online = static_cast<NetworkManager*>(data)->online();
  const std::string_view n(name);
  if (n == "Connectivity") return g_variant_new_uint32(connectivity(online));
  if (n == "State") return g_variant_new_uint32(state(online));
  if (n == "Metered") return g_variant_new_uint32(4);  // NM_METERED_GUESS_NO
  // NetworkingEnabled is the only declared name left at this point.
  return g_variant_new_boolean(TRUE);
}

// Only a property getter is set: the object has no methods and no writable properties.
const GDBusInterfaceVTable kVtable = {nullptr, property, nullptr, {}};

}  // namespace

NetworkManager::NetworkManager(const std::string& address) : service_(address, {kName, kPath, kXml, &kVtable}, this) {}

void NetworkManager::set_online(bool online) {
  online_ = online;
  // The flag is stored first, so Get answers follow it even while the bus is not up; only the
  // signal waits for a connection.
  if (!up()) return;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  // Only the two properties that change go into the changed dictionary.
  g_variant_builder_add(&changed, "{sv}", "Connectivity", g_variant_new_uint32(connectivity(online)));
  g_variant_builder_add(&changed, "{sv}", "State", g_variant_new_uint32(state(online)));
  // GDBus connections may be used from any thread.
  g_dbus_connection_emit_signal(
      service_.connection(), nullptr, kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
      g_variant_new("(sa{sv}as)", "org.freedesktop.NetworkManager", &changed, nullptr), nullptr);
}

}  // namespace e2e
