/*
 * Implements the "notification" commands for web pages on top of DesktopNotifications. invoke
 * validates arguments on the caller's thread and rejects bad input at once. It then posts the rest
 * to the service thread, where the active_ and pending_ maps, the id counter and all completions
 * live. Notifications carry the plugin's own ids: active_ maps each one to the service's id so
 * replaces and signals can be translated, and pending_ holds scheduled ones with their timer
 * handle. Click and action signals become events for the web views that registered; a mutex guards
 * the listener set because registration happens on the caller's thread.
 */
#include "shell/plugins/notification/notification_plugin.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/json/json_text.hpp"
#include "shell/core/args.hpp"
#include "shell/plugins/notification/desktop_notifications.hpp"

namespace shell::plugins {
namespace {

namespace dn = notification;

constexpr std::string_view kClickEvent = "notification://click";
constexpr std::string_view kActionEvent = "notification://action";
// The action key the service reports when the notification itself is clicked.
constexpr std::string_view kDefaultAction = "default";

// The parsed form of one notification request: shown is sent as given, while id and at_ms steer
// placement.
struct Options {
  std::optional<std::uint32_t> id;
  dn::Shown shown;
  std::optional<std::int64_t> at_ms;  // milliseconds since the epoch
};

// timer is set only for pending entries, and service_id only for active ones.
struct Entry {
  Options options;
  std::uint64_t timer = 0;
  std::uint32_t service_id = 0;
};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace js = platform::json::scan;

// A member that is a string, or nothing when absent or null; an error for any other value.
Result<std::optional<std::string>> optional_text(const std::vector<js::Member>& members, std::string_view name) {
  const js::Value* v = js::find(members, name);
  if (!v || v->type == js::Type::Null) return std::optional<std::string>();
  // The empty message is never shown, because the caller replaces any failure with its own "must
  // be a string" text.
  if (v->type != js::Type::String) return fail("");
  auto text = js::decode_string(*v);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

// A member that is there and not null.
std::optional<js::Value> present(const std::vector<js::Member>& members, std::string_view name) {
  const js::Value* v = js::find(members, name);
  if (!v || v->type == js::Type::Null) return std::nullopt;
  return *v;
}

Result<Options> read_options(js::Value o, std::string_view key, std::string_view command) {
  auto bad = [&](std::string_view reason) { return fail(invalid_args(key, command, reason)); };
  auto members = js::members(o);
  // Options that are not an object, such as a string or an array, stop here.
  if (!members) return bad("expected an object with a \"title\"");
  Options out;
  for (auto [name, field, required] :
       {std::tuple{"title", &out.shown.title, true}, std::tuple{"body", &out.shown.body, false},
        std::tuple{"icon", &out.shown.icon, false}}) {
    auto text = optional_text(*members, name);
    // Example: {"body":"x"} fails because "title" is missing, and {"title":5} fails because it is
    // not a string. A null body or icon keeps the empty default.
    if (!text || (required && !*text)) return bad(fmt::format("\"{}\" must be a string", name));
    if (*text) *field = std::move(**text);
  }
  if (auto id = present(*members, "id")) {
    auto n = js::unsigned_integer(*id);
    // 0 is refused because take_id's counter skips it. The upper bound keeps the cast to uint32
    // exact.
    if (!n || *n == 0 || *n > UINT32_MAX) return bad("\"id\" must be a number from 1 to 4294967295");
    out.id = static_cast<std::uint32_t>(*n);
  }
  // The "default" action always comes first, so clicking the notification itself is reported with
  // that key and becomes a click event.
  out.shown.actions.emplace_back(kDefaultAction, "");
  if (auto actions = present(*members, "actions")) {
    constexpr std::string_view kBadActions = "\"actions\" must be an array of {id, title}";
    auto list = js::elements(*actions);
    if (!list) return bad(kBadActions);
    for (const auto& a : *list) {
      auto fields = js::members(a);
      if (!fields) return bad(kBadActions);
      const js::Value* id = js::find(*fields, "id");
      const js::Value* title = js::find(*fields, "title");
      if (!id || id->type != js::Type::String || !title || title->type != js::Type::String) return bad(kBadActions);
      auto id_text = js::decode_string(*id);
      auto title_text = js::decode_string(*title);
      // Empty keys and "default" are refused, so a user action can never be mistaken for a click.
      if (!id_text || !title_text || id_text->empty() || *id_text == kDefaultAction) return bad(kBadActions);
      out.shown.actions.emplace_back(std::move(*id_text), std::move(*title_text));
    }
  }
  if (auto schedule = present(*members, "schedule")) {
    auto fields = js::members(*schedule);
    const js::Value* at = fields ? js::find(*fields, "at") : nullptr;
    // js::integer accepts any integer here; a time not after now is shown at once by place.
    auto ms = at ? js::integer(*at) : std::nullopt;
    if (!ms) return bad("\"schedule\" must be {\"at\": milliseconds since 1970}");
    out.at_ms = *ms;
  }
  return out;
}

Result<std::vector<std::uint32_t>> read_ids(Invoke& call) {
  auto value = call.args().value("notifications");
  if (!value) return fail(value.error());
  auto list = js::elements(*value);
  std::vector<std::uint32_t> ids;
  if (list)
    for (const auto& v : *list)
      if (auto n = js::unsigned_integer(v); n && *n <= UINT32_MAX) ids.push_back(static_cast<std::uint32_t>(*n));
  // Comparing counts rejects the whole list if any element was skipped: [1, "x"] keeps one id for
  // two elements and fails.
  if (!list || ids.size() != list->size())
    return fail(invalid_args("notifications", call.command(), "expected an array of notification ids"));
  return ids;
}

// Only title, body and schedule are reported; icon and actions are left out.
std::string entry_json(std::uint32_t id, const Entry& e) {
  std::string out = fmt::format(R"({{"id":{},"title":{},"body":{})", id, platform::json::quote(e.options.shown.title),
                                platform::json::quote(e.options.shown.body));
  if (e.options.at_ms) out += fmt::format(R"(,"schedule":{{"at":{}}})", *e.options.at_ms);
  return out + "}";
}

class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }

  Result<void> initialize(const AppHandle& app, const Json*) override {
    app_.emplace(app);
    // These callbacks run on the service thread, where the maps they touch live.
    service_ = std::make_unique<dn::DesktopNotifications>(dn::Signals{
        [this](std::uint32_t sid, std::string action) { on_action(sid, std::move(action)); },
        [this](std::uint32_t sid) { on_closed(sid); },
    });
    return {};
  }

  // Resetting first joins the service thread, so no task or signal is still running when the maps
  // and the listener set are destroyed.
  ~NotificationPlugin() override { service_.reset(); }  // its thread stops before the state below goes

  bool invoke(std::string_view command, Invoke& call) override {
    if (command == "notify" || command == "show") {
      auto value = call.args().value("options");
      if (rejected(call, value)) return true;
      auto options = read_options(*value, "options", call.command());
      if (rejected(call, options)) return true;
      // The call and the options are moved into the posted task. The call is answered from the
      // service thread with the plugin's id, not the service's.
      service_->post([this, held = std::move(call), o = std::move(*options)]() mutable {
        place(std::move(o), [held = std::move(held)](Result<std::uint32_t> id) mutable {
          id ? held.resolve(std::uint64_t{*id}) : held.reject(id.error());
        });
      });
    } else if (command == "batch") {
      auto value = call.args().value("notifications");
      if (rejected(call, value)) return true;
      auto list = js::elements(*value);
      if (!list) return reject(call, invalid_args("notifications", call.command(), "expected an array"));
      // Every element is validated before anything is posted, so one bad element rejects the batch
      // with nothing shown.
      std::vector<Options> all;
      for (const auto& v : *list) {
        auto o = read_options(v, "notifications", call.command());
        if (rejected(call, o)) return true;
        all.push_back(std::move(*o));
      }
      service_->post([this, held = std::move(call), all = std::move(all)]() mutable {
        place_all(std::move(held), std::move(all), {});
      });
    } else if (command == "cancel" || command == "remove_active") {
      auto ids = read_ids(call);
      if (rejected(call, ids)) return true;
      const bool pending = command == "cancel";
      service_->post([this, held = std::move(call), ids = std::move(*ids), pending]() mutable {
        // Unknown ids are ignored, so cancelling twice or removing a closed notification still
        // resolves null.
        for (auto id : ids) pending ? cancel_pending(id) : remove_active(id);
        held.resolve_null();
      });
    } else if (command == "get_pending" || command == "get_active") {
      const bool pending = command == "get_pending";
      // The list is built on the service thread because only that thread reads and writes the
      // maps.
      service_->post([this, held = std::move(call), pending]() mutable {
        std::string out = "[";
        for (const auto& [id, e] : pending ? pending_ : active_) out += (out.size() > 1 ? "," : "") + entry_json(id, e);
        held.resolve_json(out + "]");
      });
    } else if (command == "register_listener") {
      auto event = call.args().text("event");
      if (rejected(call, event)) return true;
      if (*event != "click" && *event != "action")
        return reject(call, fmt::format("unknown notification event: {}", *event));
      // The set ignores a repeated registration of the same view and event. The lock is needed
      // because on_action iterates the set on the service thread.
      std::lock_guard lock(listeners_mutex_);
      listeners_.emplace(std::string(call.webview_label()), *event);
      call.resolve_null();
    } else if (command == "is_permission_granted") {
      call.resolve(true);
    } else if (command == "request_permission" || command == "permission_state" || command == "check_permissions") {
      call.resolve_string("granted");
    } else if (command == "list_channels") {
      call.resolve_json("[]");  // channels exist on mobile systems only
    } else if (command == "create_channel" || command == "delete_channel" || command == "register_action_types") {
      call.resolve_null();
    } else {
      return false;
    }
    return true;
  }

 private:
  static bool reject(Invoke& call, std::string_view text) {
    call.reject(text);
    return true;
  }

  // On the service's thread from here on.
  std::uint32_t take_id(std::optional<std::uint32_t> wanted) {
    // A requested id is used even if it is taken; place then replaces whatever holds it.
    if (wanted) return *wanted;
    while (active_.contains(next_id_) || pending_.contains(next_id_) || next_id_ == 0) ++next_id_;
    // Without a requested id, the scan runs upward from next_id_, skipping used ids and 0, which
    // the counter reaches after wrapping past 4294967295. Example: with active {1, 2} and next_id_
    // 1, the result is 3 and next_id_ becomes 4.
    return next_id_++;
  }

  void place(Options o, std::move_only_function<void(Result<std::uint32_t>)> done) {
    const std::uint32_t id = take_id(o.id);
    // An active notification under the same id is not closed here; show replaces it through the
    // service instead.
    cancel_pending(id);  // a new notification under a used id replaces the old one
    // A time at or before now falls through and is shown immediately.
    if (o.at_ms && *o.at_ms > now_ms()) {
      Entry& e = pending_[id];
      e.options = std::move(o);
      // Example: at_ms 10,500 with now 10,000 gives a 500 ms delay.
      const auto delay = static_cast<std::uint64_t>(*e.options.at_ms - now_ms());
      // Because this runs on the service thread, the timer is registered at once, so e.timer holds
      // the handle before this returns.
      e.timer = service_->after(delay, [this, id] {
        auto it = pending_.find(id);
        // The timer acts only if the entry is still pending under this id when it fires.
        if (it == pending_.end()) return;
        Entry fired = std::move(it->second);
        pending_.erase(it);
        // The caller has already been answered, so a failure to show a scheduled notification is
        // dropped.
        show(id, std::move(fired.options), [](Result<std::uint32_t>) {});
      });
      // A scheduled notification answers with its id right away, before it is shown.
      return done(id);
    }
    show(id, std::move(o), std::move(done));
  }

  // Places the batch one notification at a time, each from the previous one's completion, so ids
  // come back in input order. An empty batch resolves "[]".
  void place_all(Invoke held, std::vector<Options> rest, std::vector<std::uint32_t> ids) {
    if (rest.empty()) {
      std::string out = "[";
      for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
      return held.resolve_json(out + "]");
    }
    Options next = std::move(rest.front());
    rest.erase(rest.begin());
    place(std::move(next), [this, held = std::move(held), rest = std::move(rest),
                            ids = std::move(ids)](Result<std::uint32_t> id) mutable {
      // The first failure rejects the whole call and stops the chain; notifications already placed
      // stay.
      if (!id) return held.reject(id.error());
      ids.push_back(*id);
      place_all(std::move(held), std::move(rest), std::move(ids));
    });
  }

  void show(std::uint32_t id, Options o, std::move_only_function<void(Result<std::uint32_t>)> done) {
    // Reusing the service's id makes the service update the shown notification in place instead of
    // adding a second one.
    if (auto it = active_.find(id); it != active_.end()) o.shown.replaces = it->second.service_id;
    // A copy goes to the service because o itself is kept for active_ once the service answers.
    dn::Shown shown = o.shown;
    service_->show(std::move(shown),
                   [this, id, o = std::move(o), done = std::move(done)](Result<std::uint32_t> sid) mutable {
                     if (!sid) return done(fail(sid.error()));
                     // The entry is recorded only on success, so a failed show leaves any previous
                     // active entry under this id unchanged.
                     Entry& e = active_[id];
                     e.options = std::move(o);
                     e.service_id = *sid;
                     done(id);
                   });
  }

  void cancel_pending(std::uint32_t id) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    service_->cancel_timer(it->second.timer);
    pending_.erase(it);
  }

  void remove_active(std::uint32_t id) {
    auto it = active_.find(id);
    if (it == active_.end()) return;
    // The entry goes at once, so the NotificationClosed signal that follows finds no id and does
    // nothing.
    service_->close(it->second.service_id);
    active_.erase(it);
  }

  std::optional<std::uint32_t> id_of(std::uint32_t service_id) const {
    // The cost is linear in the number of active notifications.
    for (const auto& [id, e] : active_)
      if (e.service_id == service_id) return id;
    return std::nullopt;
  }

  void on_action(std::uint32_t service_id, std::string action) {
    auto id = id_of(service_id);
    if (!id) return;  // another program's notification
    // The action key decides the event: "default" means a click, and anything else means an
    // action.
    const bool click = action == kDefaultAction;
    const std::string event = click ? "click" : "action";
    // Example: a service id mapped to 3 with key "reply" gives {"id":3,"actionId":"reply"} on the
    // action event.
    const std::string payload = click ? fmt::format(R"({{"id":{}}})", *id)
                                      : fmt::format(R"({{"id":{},"actionId":{}}})", *id, platform::json::quote(action));
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [webview, wanted] : listeners_)
      if (wanted == event) (void)app_->emit_to(webview, click ? kClickEvent : kActionEvent, payload);
  }

  void on_closed(std::uint32_t service_id) {
    // Dropping the entry stops get_active from listing a notification the service reports as
    // closed.
    if (auto id = id_of(service_id)) active_.erase(*id);
  }

  // Optional because the handle is only known once initialize runs.
  std::optional<AppHandle> app_;
  std::map<std::uint32_t, Entry> active_;   // service thread
  std::map<std::uint32_t, Entry> pending_;  // service thread
  std::uint32_t next_id_ = 1;              // service thread
  std::mutex listeners_mutex_;
  std::set<std::pair<std::string, std::string>> listeners_;  // web view and "click" or "action"
  std::unique_ptr<dn::DesktopNotifications> service_;
};

}  // namespace

std::unique_ptr<Plugin> notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace shell::plugins
