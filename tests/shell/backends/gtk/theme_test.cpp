// The desktop's light or dark preference as the GTK backend reads it: from a settings portal on a private session
// bus when it states one, else from GTK's own settings.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "shell/backends/gtk/gtk_backend.hpp"
#include "shell/core/backend.hpp"
#include "tests/shell/backends/gtk/quiet_host.hpp"
#include "tests/support/notification_server.hpp"

namespace {

// Introspection data for the single Read method, two strings in and a variant out; the portal
// registers interfaces[0] from it.
constexpr char kPortalXml[] = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
  </interface>
</node>)";

// org.freedesktop.portal.Desktop answering the colour scheme it is given (none: the key is unknown), wrapped once
// more as older portals do, on a thread and main context of its own.
class SettingsPortal {
 public:
  explicit SettingsPortal(const std::string& address) {
    std::promise<bool> owned;
    auto ready = owned.get_future();
    // Pushing context_ as thread default before connecting makes the method calls on the
    // registered object dispatch to this thread's loop_.
    thread_ = std::thread([this, address, owned = std::move(owned)]() mutable {
      g_main_context_push_thread_default(context_);
      GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
      bool ok = false;
      if (bus != nullptr) {
        // Static so the table outlives the registration, which is never removed.
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply != nullptr) {
          guint32 result = 0;
          g_variant_get(reply, "(u)", &result);
          ok = result == 1;
          g_variant_unref(reply);
        }
      }
      // The constructor blocks on this value, so up() is settled once construction ends; the loop
      // runs even when the bus could not be reached, so the destructor's quit and join still
      // return.
      owned.set_value(ok);
      g_main_loop_run(loop_);
      g_dbus_node_info_unref(node);
      if (bus != nullptr) g_object_unref(bus);
      g_main_context_pop_thread_default(context_);
    });
    up_ = ready.get();
  }
  // The loop and context are freed only after the join, since the thread runs on them until its
  // loop returns.
  ~SettingsPortal() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool up() const { return up_; }
  // Stored atomically because on_call reads it on the portal thread while the test sets it.
  void answer(int scheme) { scheme_ = scheme; }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = *static_cast<SettingsPortal*>(data);
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    g_variant_get(params, "(&s&s)", &ns, &key);
    const int scheme = self.scheme_;
    // Any other namespace or key, or a negative scheme, gets a NotFound error, the case of a
    // portal that states no colour scheme.
    if (std::string_view(ns) != "org.freedesktop.appearance" || std::string_view(key) != "color-scheme" || scheme < 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such key");
      return;
    }
    // The number sits in a variant inside a variant inside the reply tuple, so the backend must
    // unwrap two layers to reach it.
    GVariant* inner = g_variant_new_variant(g_variant_new_uint32(static_cast<guint32>(scheme)));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", inner));
  }

  // Both are made during member initialisation, before the constructor body starts the thread that
  // uses them.
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  std::thread thread_;
  std::atomic<int> scheme_ = -1;
  bool up_ = false;
};

TEST(DesktopTheme, ThePortalsPreferenceCountsAndGtksSettingsFillIn) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  test_support::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  SettingsPortal portal(bus.address());
  ASSERT_TRUE(portal.up());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  shell_test::QuietHost host;
  auto backend = shell::gtk::make_backend();
  ASSERT_TRUE(backend->init(host, shell::BackendSettings{}));
  shell::WindowOptions options;
  options.label = "themed";
  options.url = "about:blank";
  // A hidden window suffices, since only its theme is queried.
  options.visible = false;
  ASSERT_TRUE(backend->create_window(options));

  GtkSettings* gtk = gtk_settings_get_default();
  struct Case {
    int portal;  // -1: the portal knows no colour scheme
    bool gtk_prefers_dark;
    const char* gtk_theme;
    shell::Theme expected;
  } cases[] = {
      {1, false, "Adwaita", shell::Theme::Dark},    {2, true, "Adwaita", shell::Theme::Light},
      {0, false, "Adwaita", shell::Theme::Light},   // no preference: GTK's light theme
      {0, true, "Adwaita", shell::Theme::Dark},     {-1, false, "Adwaita-dark", shell::Theme::Dark},
      {-1, false, "Darkness", shell::Theme::Light},  // only the "-dark" ending counts
  };
  // The table checks that portal values 1 and 2 win over GTK either way, that 0 falls back to
  // GTK's prefer-dark flag, and that with no portal answer only a theme name ending in -dark gives
  // Dark.
  for (const auto& c : cases) {
    portal.answer(c.portal);
    // GTK's default settings are set directly before each query, so each case stands alone without
    // a running desktop.
    g_object_set(gtk, "gtk-application-prefer-dark-theme", c.gtk_prefers_dark, "gtk-theme-name", c.gtk_theme, nullptr);
    auto theme = backend->window_theme("themed");
    ASSERT_TRUE(theme) << theme.error();
    EXPECT_EQ(*theme, c.expected) << c.portal << " " << c.gtk_theme;
  }
  // An unknown label yields an error that names it.
  EXPECT_EQ(backend->window_theme("nowhere").error(), "window not found: nowhere");
}

}  // namespace
