/*
 * Talks to the freedesktop Notifications service over the session D-Bus from a dedicated thread
 * that runs a private GLib main loop. Every public method hands its work as a closure to
 * Impl::run_on_thread, so the connection, the signal subscriptions and the timer map are only
 * touched on that thread. The bus is opened lazily by the first show or close. That first call
 * also subscribes to ActionInvoked and NotificationClosed and forwards them to the Signals given
 * at construction. Notify replies and timer expiries come back through the same loop, so every
 * completion and task runs on the service thread.
 */
#include "shell/plugins/notification/desktop_notifications.hpp"

#include <gio/gio.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

namespace shell::plugins::notification {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
// Let the service choose how long a notification stays.
constexpr gint32 kServerDefaultTimeout = -1;

// Asked once; a service that does not answer in time is taken to have no such capability.
bool has_capability(GDBusConnection* bus, std::string_view wanted) {
  // The call blocks this thread for at most 2000 ms. On error or timeout the reply is null, and
  // the error itself is not collected.
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "GetCapabilities", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  bool found = false;
  GVariantIter* caps = nullptr;
  const gchar* cap = nullptr;
  // "&s" borrows each string from the reply, so cap is only valid until the reply is unreferenced
  // below.
  g_variant_get(reply, "(as)", &caps);
  while (g_variant_iter_next(caps, "&s", &cap)) found = found || wanted == cap;
  g_variant_iter_free(caps);
  g_variant_unref(reply);
  return found;
}

// A body is plain text: where the service would read markup in it (links, images of local files), the text is
// escaped so that it shows as written.
std::string as_plain_text(const std::string& body) {
  // Example: with markup support, a body of "a < b" is sent as "a &lt; b", which the service
  // displays as "a < b".
  gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
  std::string out = escaped;
  g_free(escaped);
  return out;
}

}  // namespace

// Holds the state shared by the public object and its thread. The thread holds a raw pointer to
// it, so it must outlive the join in ~DesktopNotifications.
struct DesktopNotifications::Impl {
  Signals signals;
  // The context is private, so this loop never competes with whatever drives the program's default
  // main context.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
  // The rest is touched on the service's thread only.
  GDBusConnection* bus = nullptr;
  std::string bus_error;
  bool body_markup = false;  // the service reads the body as markup
  guint action_subscription = 0;
  guint closed_subscription = 0;
  std::uint64_t next_timer = 1;
  // Maps each handle from after() to its timeout source. The map owns one reference to each source
  // until it fires or is cancelled.
  std::map<std::uint64_t, GSource*> timers;

  // Runs after the thread has been joined, on the destroying thread. Destroying a timer source
  // also runs its destroy notify, which frees the task it holds.
  ~Impl() {
    for (auto& [handle, source] : timers) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    if (bus) {
      if (action_subscription) g_dbus_connection_signal_unsubscribe(bus, action_subscription);
      if (closed_subscription) g_dbus_connection_signal_unsubscribe(bus, closed_subscription);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void run_on_thread(std::move_only_function<void()> task) {
    // The task is moved to the heap so GLib can carry it as a gpointer. The destroy notify frees
    // it after it runs, or if its source is dropped without running.
    auto* held = new std::move_only_function<void()>(std::move(task));
    // When called from the service thread itself, which owns the context while the loop runs, GLib
    // runs the task at once. From any other thread it queues an idle source at default priority.
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::move_only_function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); });
  }

  // Connects on first use, so that a desktop without the service costs nothing until a page asks.
  GDBusConnection* connection() {
    // The outcome of the first attempt is cached. A bus is reused, and a recorded error makes
    // every later call return null without retrying.
    if (bus || !bus_error.empty()) return bus;
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      bus_error = error ? error->message : "no session bus";
      if (error) g_error_free(error);
      return nullptr;
    }
    // Checked once per connection, so a later change in the service's capabilities is not seen.
    body_markup = has_capability(bus, "body-markup");
    // Signals arrive on the context that is the thread default when subscribing: this thread's.
    action_subscription = g_dbus_connection_signal_subscribe(
        bus, nullptr, kInterface, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer self) {
          guint32 id = 0;
          const gchar* action = nullptr;
          // "(u&s)" yields the service's notification id and the action key. The key is borrowed
          // from params and becomes a std::string when passed to the Signals callback.
          g_variant_get(params, "(u&s)", &id, &action);
          auto& impl = *static_cast<Impl*>(self);
          // The service's id is passed on unchanged; translating it to another id is up to the
          // receiver.
          if (impl.signals.action) impl.signals.action(id, action ? action : "");
        },
        this, nullptr);
    closed_subscription = g_dbus_connection_signal_subscribe(
        bus, nullptr, kInterface, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer self) {
          guint32 id = 0;
          guint32 reason = 0;
          g_variant_get(params, "(uu)", &id, &reason);
          auto& impl = *static_cast<Impl*>(self);
          if (impl.signals.closed) impl.signals.closed(id);
        },
        this, nullptr);
    return bus;
  }
};

DesktopNotifications::DesktopNotifications(Signals signals) : impl_(std::make_shared<Impl>()) {
  impl_->signals = std::move(signals);
  // Only the raw pointer is captured. The shared_ptr stays with the object, whose destructor joins
  // the thread before releasing it.
  impl_->thread = std::thread([impl = impl_.get()] {
    // Making the context the thread default routes the signal subscriptions made later in
    // connection() to this loop.
    g_main_context_push_thread_default(impl->context);
    g_main_loop_run(impl->loop);
    // Run what was queued before the quit, so that its closures are freed here.
    while (g_main_context_iteration(impl->context, FALSE)) {
    }
    g_main_context_pop_thread_default(impl->context);
  });
}

DesktopNotifications::~DesktopNotifications() {
  // Quit from inside the loop: a quit before the thread reaches g_main_loop_run would be lost.
  impl_->run_on_thread([loop = impl_->loop] { g_main_loop_quit(loop); });
  // After the join no code runs on the service thread, so nothing else touches impl_ from here on.
  impl_->thread.join();
  // The subscriptions and timers are released on this thread now; no callback runs any more.
  impl_->signals = {};
}

void DesktopNotifications::post(std::move_only_function<void()> task) { impl_->run_on_thread(std::move(task)); }

void DesktopNotifications::show(Shown n, std::move_only_function<void(Result<std::uint32_t>)> done) {
  impl_->run_on_thread([impl = impl_.get(), n = std::move(n), done = std::move(done)]() mutable {
    GDBusConnection* bus = impl->connection();
    // When the bus is unavailable, done runs at once with a failure that carries the cached bus
    // error.
    if (!bus) return done(fail("the notification service is not available: " + impl->bus_error));
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions go out as a flat string array of alternating key and label. For example,
    // {("default",""),("reply","Reply")} becomes ["default","","reply","Reply"].
    for (const auto& [key, label] : n.actions) {
      g_variant_builder_add(&actions, "s", key.c_str());
      g_variant_builder_add(&actions, "s", label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // g_get_application_name returns null when the program never set a name; an empty string is
    // sent then.
    const char* app_name = g_get_application_name();
    const std::string body = impl->body_markup ? as_plain_text(n.body) : n.body;
    // The two builders are passed by pointer, which GVariant format strings accept for array
    // types. params is floating, so g_dbus_connection_call consumes it.
    GVariant* params = g_variant_new("(susssasa{sv}i)", app_name ? app_name : "", n.replaces, n.icon.c_str(),
                                     n.title.c_str(), body.c_str(), &actions, &hints, kServerDefaultTimeout);
    // done must survive until the asynchronous reply arrives, so it is moved to the heap and
    // reclaimed by the callback.
    auto* pending = new std::move_only_function<void(Result<std::uint32_t>)>(std::move(done));
    g_dbus_connection_call(
        bus, kService, kPath, kInterface, "Notify", params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Taking ownership first frees the completion on both the error path and the success
          // path.
          std::unique_ptr<std::move_only_function<void(Result<std::uint32_t>)>> done(
              static_cast<std::move_only_function<void(Result<std::uint32_t>)>*>(data));
          GError* error = nullptr;
          // A timeout of -1 means the D-Bus default timeout applies. An error reply or a timeout
          // becomes a failure result.
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (!reply) {
            std::string text = error ? error->message : "no answer";
            if (error) g_error_free(error);
            return (*done)(fail("the notification could not be shown: " + text));
          }
          guint32 id = 0;
          // The id returned is the service's own; callers use it later as replaces and to match
          // signals.
          g_variant_get(reply, "(u)", &id);
          g_variant_unref(reply);
          (*done)(id);
        },
        pending);
  });
}

void DesktopNotifications::close(std::uint32_t service_id) {
  impl_->run_on_thread([impl = impl_.get(), service_id] {
    // Fire-and-forget: no reply is awaited, and nothing is sent when the bus cannot be opened.
    if (GDBusConnection* bus = impl->connection())
      g_dbus_connection_call(bus, kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", service_id),
                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  });
}

std::uint64_t DesktopNotifications::after(std::uint64_t delay_ms, std::move_only_function<void()> task) {
  // The counter is static, so handles are unique across every instance in the process. This also
  // lets the handle be returned before the timer exists on the service thread.
  static std::atomic<std::uint64_t> next{1};
  const std::uint64_t handle = next++;
  impl_->run_on_thread([impl = impl_.get(), handle, delay_ms, task = std::move(task)]() mutable {
    // The delay is capped to what guint milliseconds can hold: 5,000,000,000 ms becomes
    // 4,294,967,295 ms.
    const guint interval = delay_ms > G_MAXUINT ? G_MAXUINT : static_cast<guint>(delay_ms);
    GSource* source = g_timeout_source_new(interval);
    struct Fire {
      Impl* impl;
      std::uint64_t handle;
      std::move_only_function<void()> task;
    };
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          // Fire outlives this callback; the destroy notify frees it after G_SOURCE_REMOVE.
          auto& fire = *static_cast<Fire*>(data);
          // The map entry is dropped before the task runs. A cancel_timer for this handle from
          // inside the task therefore finds nothing and does not destroy the running source.
          auto it = fire.impl->timers.find(fire.handle);
          if (it != fire.impl->timers.end()) {
            g_source_unref(it->second);
            fire.impl->timers.erase(it);
          }
          fire.task();
          return G_SOURCE_REMOVE;
        },
        new Fire{impl, handle, std::move(task)}, [](gpointer data) { delete static_cast<Fire*>(data); });
    // The map takes over the reference from g_timeout_source_new, and attaching gives the context
    // its own reference.
    impl->timers.emplace(handle, source);
    g_source_attach(source, impl->context);
  });
  return handle;
}

void DesktopNotifications::cancel_timer(std::uint64_t handle) {
  impl_->run_on_thread([impl = impl_.get(), handle] {
    // Unknown handles, including those of timers that already fired, are ignored.
    auto it = impl->timers.find(handle);
    if (it == impl->timers.end()) return;
    // Destroying detaches the source and frees its Fire through the destroy notify; the unref
    // drops the map's reference.
    g_source_destroy(it->second);
    g_source_unref(it->second);
    impl->timers.erase(it);
  });
}

}  // namespace shell::plugins::notification
