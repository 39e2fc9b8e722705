/*
 * Gives tests a private D-Bus session bus and a fake desktop notification service on it.
 * PrivateSessionBus spawns dbus-daemon with a temporary config and reads the bus address the
 * daemon prints. NotificationServer connects to an address on its own thread with its own GLib
 * main context, exports org.freedesktop.Notifications, requests that name, and its constructor
 * blocks until that setup ends. Incoming calls run on that thread and record notifications and
 * closes under a mutex, waking waiters through a condition variable; tests read copies, wait with
 * timeouts, or inject signals that are queued onto the service thread.
 */
#include "tests/support/notification_server.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

// Passed to posix_spawnp so the daemon inherits the test's environment.
extern char** environ;

namespace test_support {

namespace {

// A session bus that activates nothing: a service started on demand (the accessibility bus) would outlive the
// daemon and keep the test runner's output open.
constexpr char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// mkstemp makes a uniquely named file; the path is returned only when the whole config, without
// its terminating NUL, was written, and empty otherwise. The destructor of PrivateSessionBus
// deletes it.
std::string write_bus_config() {
  char name[] = "/tmp/private-bus-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return {};
  const bool written = ::write(fd, kBusConfig, sizeof kBusConfig - 1) == static_cast<ssize_t>(sizeof kBusConfig - 1);
  ::close(fd);
  return written ? std::string(name) : std::string();
}

}  // namespace

// Any failure leaves address_ empty; a failed spawn also leaves pid_ at -1.
PrivateSessionBus::PrivateSessionBus() {
  config_ = write_bus_config();
  if (config_.empty()) return;
  const std::string config_arg = "--config-file=" + config_;
  int out[2];
  if (::pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // --print-address=1 makes the daemon write its address to fd 1, which is redirected into the
  // pipe.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                  const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
  if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (pid_ > 0) {
    // Blocks, reading one byte at a time, until the first newline, so the address is complete when
    // the constructor returns.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
  }
  ::close(out[0]);
}

// The config file is deleted even when the daemon never started; a started daemon is sent SIGTERM
// and reaped.
PrivateSessionBus::~PrivateSessionBus() {
  if (!config_.empty()) ::unlink(config_.c_str());
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

namespace {

// Introspection data for the exported interface; on_call dispatches on the method names declared
// here.
constexpr char kXml[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

// The mutex guards owned, finished_setup, received, closed and next_id; capabilities is set before
// the thread starts and only read afterwards.
struct NotificationServer::Impl {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = nullptr;
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool owned = false;
  bool finished_setup = false;
  std::vector<ReceivedNotification> received;
  std::vector<std::uint32_t> closed;
  std::uint32_t next_id = 1;
  std::vector<std::string> capabilities;

  // A null destination broadcasts the signal. Callers are on_call and emit_later's callback, both
  // running on the service thread.
  void emit(const char* signal, GVariant* params) {
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  signal, params, nullptr);
  }

  // Runs on the service thread because its context is that thread's default. Notify reuses a
  // non-zero replaces_id, otherwise takes next_id from 1: a first call gets 1, the next 2, and one
  // replacing 1 answers 1 again, appended as a new entry in received.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    const std::string m = method;
    if (m == "Notify") {
      ReceivedNotification n;
      const gchar *app, *icon, *summary, *body;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      // &s borrows strings from params, so they are copied before returning; the actions iterator
      // must be freed and the hints reference dropped, and hints is not read.
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &n.replaces_id, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      n.app_name = app;
      n.icon = icon;
      n.summary = summary;
      n.body = body;
      const gchar* a = nullptr;
      while (g_variant_iter_next(actions, "&s", &a)) n.actions.emplace_back(a);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      {
        std::lock_guard lock(self.mutex);
        n.id = n.replaces_id ? n.replaces_id : self.next_id++;
        self.received.push_back(n);
      }
      self.changed.notify_all();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
    } else if (m == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(params, "(u)", &id);
      {
        std::lock_guard lock(self.mutex);
        self.closed.push_back(id);
      }
      self.changed.notify_all();
      // Reason 3 is the notification specification's code for a close requested through
      // CloseNotification.
      self.emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "GetCapabilities") {
      std::vector<const gchar*> caps;
      for (const auto& c : self.capabilities) caps.push_back(c.c_str());
      caps.push_back(nullptr);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps.data()));
    } else {
      // Only GetServerInformation remains in the interface; it answers name, vendor, version and
      // specification version.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "test", "1", "1.2"));
    }
  }
};

NotificationServer::NotificationServer(const std::string& bus_address, std::vector<std::string> capabilities)
    : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  impl->capabilities = std::move(capabilities);
  // bus_address is captured by value so the thread does not depend on the caller's string.
  impl->thread = std::thread([impl, bus_address] {
    // Pushing the context first makes the connection created next dispatch its calls on this
    // thread's loop.
    g_main_context_push_thread_default(impl->context);
    auto finish = [impl](bool owned) {
      std::lock_guard lock(impl->mutex);
      impl->owned = owned;
      impl->finished_setup = true;
      impl->changed.notify_all();
    };
    // Client authentication plus message-bus mode makes the connection register with the bus,
    // which RequestName needs.
    impl->bus = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    if (impl->bus) {
      // Static so the table outlives the registration.
      static const GDBusInterfaceVTable vtable = {Impl::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(impl->bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, impl,
                                        nullptr, nullptr);
      // Flag 4 asks not to be queued when the name is taken; a failed or timed-out call (5 s)
      // leaves result 0, so ready() reports false.
      GVariant* reply = g_dbus_connection_call_sync(
          impl->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      guint32 result = 0;
      if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
      }
      finish(result == 1);  // primary owner
    } else {
      finish(false);
    }
    // Runs until the destructor quits the loop; the connection is then closed on this same thread.
    g_main_loop_run(impl->loop);
    g_dbus_node_info_unref(node);
    if (impl->bus) {
      g_dbus_connection_close_sync(impl->bus, nullptr, nullptr);
      g_object_unref(impl->bus);
    }
    g_main_context_pop_thread_default(impl->context);
  });
  // Waits for finish(), so ready() gives its final answer as soon as the constructor returns.
  std::unique_lock lock(impl->mutex);
  impl->changed.wait(lock, [impl] { return impl->finished_setup; });
}

// Quitting makes the thread close the connection and return; the loop and context are freed only
// after the join.
NotificationServer::~NotificationServer() {
  g_main_loop_quit(impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

bool NotificationServer::ready() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->owned;
}

std::vector<ReceivedNotification> NotificationServer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::vector<std::uint32_t> NotificationServer::closed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closed;
}

// count is the total received since start, so a wait for 2 returns at once if two already came;
// false means the timeout passed first.
bool NotificationServer::wait_received(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->received.size() >= count; });
}

bool NotificationServer::wait_closed(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->closed.size() >= count; });
}

namespace {

// Emits a signal from the service's thread; `params` is floating until then.
void emit_later(NotificationServer::Impl* impl, const char* signal, GVariant* params);

}  // namespace

// The parameters are built on the caller's thread; the signal goes out later from the service
// thread.
void NotificationServer::invoke_action(std::uint32_t id, const std::string& key) {
  emit_later(impl_.get(), "ActionInvoked", g_variant_new("(us)", id, key.c_str()));
}

void NotificationServer::dismiss(std::uint32_t id) {
  constexpr guint32 kDismissedByUser = 2;
  emit_later(impl_.get(), "NotificationClosed", g_variant_new("(uu)", id, kDismissedByUser));
}

namespace {

// ref_sink takes ownership of the floating variant so it lives until the callback; GLib runs the
// callback on the service context and then calls the destroy function, which drops that reference
// and frees the job.
void emit_later(NotificationServer::Impl* impl, const char* signal, GVariant* params) {
  struct Job {
    NotificationServer::Impl* impl;
    const char* signal;
    GVariant* params;
  };
  g_main_context_invoke_full(
      impl->context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        job->impl->emit(job->signal, job->params);
        return G_SOURCE_REMOVE;
      },
      new Job{impl, signal, g_variant_ref_sink(params)},
      [](gpointer data) {
        auto* job = static_cast<Job*>(data);
        g_variant_unref(job->params);
        delete job;
      });
}

}  // namespace

}  // namespace test_support
