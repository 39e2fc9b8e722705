/*
 * Answers the page-facing "app" commands and passes window events on to pages as run events.
 * invoke_app_feature dispatches by command name: identity fields come straight from the config,
 * bundle_type searches dpkg's file lists for the running executable, and the listener commands
 * edit a RunListeners registry kept in core.states. app_run_event reads that same registry under
 * its mutex, sends one JSON payload to each web view registered for the event's name, and drops a
 * destroyed view's registrations. The registry is created on the first register or remove call, so
 * app_run_event sends nothing before then.
 */
#include "shell/core/app_feature.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/json/json_text.hpp"
#include "shell/core/args.hpp"
#include "shell/core/core.hpp"

namespace shell {
namespace {

constexpr std::string_view kRunEvent = "app://run-event";

// Pages register with these names; known_run_event accepts only them, and app_run_event finds the
// name for a kind here.
constexpr std::pair<WindowEventKind, std::string_view> kRunEvents[] = {
    {WindowEventKind::CloseRequested, "windowCloseRequested"},
    {WindowEventKind::Destroyed, "windowDestroyed"},
    {WindowEventKind::Focused, "windowFocused"},
    {WindowEventKind::Unfocused, "windowBlurred"},
    {WindowEventKind::Moved, "windowMoved"},
    {WindowEventKind::Resized, "windowResized"},
};

bool known_run_event(std::string_view name) {
  return std::any_of(std::begin(kRunEvents), std::end(kRunEvents), [&](const auto& e) { return e.second == name; });
}

// Which web view wants which run event. One registration per web view and event, so a page that registers again
// after each reload adds nothing.
struct RunListeners {
  struct Entry {
    std::string webview;
    std::string event;
  };
  std::mutex mutex;
  // Ids start at 1 and only grow, so a removed id is not handed out again.
  std::uint64_t next = 1;
  std::map<std::uint64_t, Entry> entries;
};

RunListeners& listeners(Core& core) {
  if (auto* found = core.states->get<RunListeners>()) return *found;
  core.states->add<RunListeners>(std::make_shared<RunListeners>());
  return *core.states->get<RunListeners>();
}

// The short name wins when set; lowercasing turns "My-App" into "my-app", the lowercase form
// Debian package names take.
std::string package_name(const AppContext& context) {
  std::string name =
      context.package.short_name.empty() ? context.config.identity.product_name : context.package.short_name;
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

void register_listener(Core& core, Invoke& call) {
  auto event = call.args().text("event");
  if (rejected(call, event)) return;
  if (!known_run_event(*event)) return call.reject(fmt::format("unknown run event: {}", *event));
  auto& l = listeners(core);
  std::lock_guard lock(l.mutex);
  // A repeated registration resolves with the existing id, so a reloaded page still gets each
  // event once.
  for (const auto& [id, entry] : l.entries)
    if (entry.webview == call.webview_label() && entry.event == *event) return call.resolve(id);
  const std::uint64_t id = l.next++;
  l.entries.emplace(id, RunListeners::Entry{std::string(call.webview_label()), std::move(*event)});
  call.resolve(id);
}

void remove_listener(Core& core, Invoke& call) {
  auto event = call.args().text("event");
  if (rejected(call, event)) return;
  auto id = call.args().unsigned_integer("id");
  if (rejected(call, id)) return;
  auto& l = listeners(core);
  std::lock_guard lock(l.mutex);
  auto it = l.entries.find(*id);
  // Id, event name and calling web view must all match, so a page cannot drop another view's
  // registration; every mismatch rejects with the same text.
  if (it == l.entries.end() || it->second.event != *event || it->second.webview != call.webview_label())
    return call.reject(fmt::format("no {} listener with the id {}", *event, *id));
  l.entries.erase(it);
  call.resolve_null();
}

}  // namespace

std::string bundle_type(const std::filesystem::path& exe, std::string_view package,
                        const std::filesystem::path& dpkg_info) {
  utsname host{};
  std::optional<std::string> arch;
  // Debian calls x86_64 "amd64"; other machine names are used as they are, and if uname fails only
  // the plain list is searched.
  if (::uname(&host) == 0) arch = std::string_view(host.machine) == "x86_64" ? "amd64" : host.machine;
  // A multi-arch package's list carries the architecture: package "myapp" on x86_64 checks
  // myapp.list, then myapp:amd64.list. A list that does not exist opens as a failed stream and
  // yields no lines.
  std::vector<std::filesystem::path> lists = {dpkg_info / fmt::format("{}.list", package)};
  if (arch) lists.push_back(dpkg_info / fmt::format("{}:{}.list", package, *arch));
  for (const auto& list : lists) {
    std::ifstream in(list);
    // Only a whole line equal to the executable's path counts.
    for (std::string line; std::getline(in, line);)
      if (line == exe.string()) return "deb";
  }
  return "build";
}

void invoke_app_feature(Core& core, std::string_view command, Invoke& call) {
  const auto& identity = core.context.config.identity;
  if (command == "name") return call.resolve_string(identity.product_name);
  if (command == "identifier") return call.resolve_string(identity.identifier);
  if (command == "version") return call.resolve_string(identity.version);
  if (command == "shell_version") return call.resolve_string(kShellVersion);
  if (command == "supports_multiple_windows") return call.resolve(true);
  if (command == "bundle_type") {
    std::error_code ec;
    // /proc/self/exe links to the running executable; if reading it fails the answer is "build".
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return call.resolve_string(ec ? "build" : bundle_type(exe, package_name(core.context)));
  }
  if (command == "register_listener") return register_listener(core, call);
  if (command == "remove_listener") return remove_listener(core, call);
  call.reject_unknown();
}

void app_run_event(Core& core, std::string_view label, WindowEventKind kind) {
  // No registry means no listener call has happened yet, so there is nobody to send to.
  auto* l = core.states->get<RunListeners>();
  if (!l) return;
  std::string_view name;
  for (const auto& [k, n] : kRunEvents)
    if (k == kind) name = n;
  // A set, so each web view gets the event once even if it appears in several entries.
  std::set<std::string> targets;
  {
    std::lock_guard lock(l->mutex);
    // Targets are collected before the erase, so a destroyed view that listened for
    // "windowDestroyed" is still sent that event.
    for (auto it = l->entries.begin(); it != l->entries.end();) {
      if (it->second.event == name) targets.insert(it->second.webview);
      // The window's page is gone with it, and so are its registrations.
      if (kind == WindowEventKind::Destroyed && it->second.webview == label) it = l->entries.erase(it);
      else ++it;
    }
  }
  // Braces are doubled for fmt; e.g. a move of window "main" gives
  // {"event":"windowMoved","label":"main"}.
  const std::string payload =
      fmt::format(R"({{"event":{},"label":{}}})", platform::json::quote(name), platform::json::quote(label));
  // Emitting happens after the mutex is released.
  for (const auto& target : targets) core.emit(target, std::string(kRunEvent), payload);
}

}  // namespace shell
