/*
 * Dispatches the page's named commands to their bodies. invoke_handler picks a body by name and
 * returns false for unknown names. It runs the body either on the dispatching thread through
 * in_place, or moves the whole Invoke into a runtime task through task. Each body reads its
 * arguments in turn, stops at the first one that rejected refuses, and answers by resolving or
 * rejecting. The WebDAV and dialog bodies move the Invoke into a callback that answers later.
 * Window, preference and shortcut commands run in place; secrets, network, dialogs, pending
 * import, most local-sync commands and the Android queries run as tasks.
 */
#include "src/lib/commands.hpp"

#include <memory>
#include <utility>

#include "shell/core/app.hpp"
#include "shell/core/args.hpp"
#include "shell/core/runtime.hpp"
#include "src/desktop/main_window.hpp"
#include "src/desktop/preference_commands.hpp"
#include "src/desktop/prefs_json.hpp"
#include "src/desktop/quick_capture.hpp"
#include "src/desktop/shortcut.hpp"
#include "src/lib/dialogs.hpp"
#include "src/lib/mobile.hpp"
#include "src/lib/pending_import.hpp"
#include "src/lib/webdav.hpp"
#include "src/lib/webdav_value.hpp"
#include "src/local_sync/commands.hpp"
#include "src/secrets/secrets.hpp"

namespace vorlix_lib {
namespace {

using Body = void (*)(shell::Invoke&);

using shell::rejected;

// Moves the whole call into a task on the runtime; nothing is read before the move.
bool task(shell::Invoke& call, Body body) {
  // The runtime reference is taken while `call` is still valid, because the next line moves `call`
  // into the task.
  shell::Runtime& runtime = call.app().runtime();
  // The lambda is mutable so the body gets a non-const Invoke it can answer. Returning true tells
  // the caller that the command was taken, even though the answer comes later.
  runtime.spawn([call = std::move(call), body]() mutable { body(call); });
  return true;
}

void invoke_get_pending_import_file(shell::Invoke& call) {
  auto* state = call.app().state<PendingImportState>();
  if (!state)
    return call.reject(
        "state not managed for field `state` on command `get_pending_import_file`. You must call `.manage()` "
        "before using this command");
  // The pending file is resolved as a value, and a missing one as null.
  auto file = get_pending_import_file(*state);
  file ? call.resolve_value(pending_import_value(std::move(*file))) : call.resolve_null();
}

void invoke_webdav_request(shell::Invoke& call) {
  auto& a = call.args();
  auto url = a.text("url");
  if (rejected(call, url)) return;
  auto method = a.text("method");
  if (rejected(call, method)) return;
  auto auth = a.text("auth");
  if (rejected(call, auth)) return;
  auto body = a.optional_bytes("body");
  if (rejected(call, body)) return;
  // The call waits for the network without holding this thread; the answer comes from the HTTP loop. The body
  // goes to the page raw, as [status, bytes], never written out as numbers.
  const auto* client = call.app().state<WebdavClientSettings>();
  webdav_request(
      std::move(*url), std::move(*method), std::move(*auth), std::move(*body),
      [pending = std::move(call)](platform::Result<WebdavResult> result) mutable {
        result ? pending.resolve_value(webdav_result_value(std::move(*result))) : pending.reject(result.error());
      },
      client ? client->options : platform::http::ClientOptions{});
}

void invoke_save_file_dialog(shell::Invoke& call) {
  auto& a = call.args();
  auto data = a.bytes("data");
  if (rejected(call, data)) return;
  auto default_name = a.text("defaultName");
  if (rejected(call, default_name)) return;
  auto filter_name = a.text("filterName");
  if (rejected(call, filter_name)) return;
  auto filter_ext = a.text("filterExt");
  if (rejected(call, filter_ext)) return;
  // The dialog is waited for without holding this thread; the answer comes from the worker that writes the file.
  const shell::AppHandle app = call.app();
  save_file_dialog(app, std::move(*data), std::move(*default_name), std::move(*filter_name), std::move(*filter_ext),
                   [pending = std::move(call)](SavedPath path) mutable {
                     // A failure rejects with its text. An empty result resolves null, and a path
                     // resolves its text.
                     if (!path) return pending.reject(path.error());
                     *path ? pending.resolve_string(**path) : pending.resolve_null();
                   });
}

void invoke_open_file_dialog(shell::Invoke& call) {
  auto& a = call.args();
  auto filter_name = a.text("filterName");
  if (rejected(call, filter_name)) return;
  auto filter_ext = a.text("filterExt");
  if (rejected(call, filter_ext)) return;
  // Copied before the move, for the same reason as in the save dialog.
  const shell::AppHandle app = call.app();
  open_file_dialog(app, std::move(*filter_name), std::move(*filter_ext),
                   [pending = std::move(call)](OpenedBytes bytes) mutable {
                     if (!bytes) return pending.reject(bytes.error());
                     *bytes ? pending.resolve_bytes(std::move(**bytes)) : pending.resolve_null();
                   });
}

void invoke_set_platform_secret(shell::Invoke& call) {
  auto key = call.args().text("key");
  if (rejected(call, key)) return;
  auto value = call.args().text("value");
  if (rejected(call, value)) return;
  // The default credential store is fetched for each call.
  auto done = set_platform_secret(default_credential_store(), *key, *value);
  done ? call.resolve_null() : call.reject(done.error());
}

void invoke_get_platform_secret(shell::Invoke& call) {
  auto key = call.args().text("key");
  if (rejected(call, key)) return;
  auto value = get_platform_secret(default_credential_store(), *key);
  // A failed read rejects. A missing secret resolves null rather than an empty string.
  if (!value) return call.reject(value.error());
  *value ? call.resolve_string(**value) : call.resolve_null();
}

void invoke_delete_platform_secret(shell::Invoke& call) {
  auto key = call.args().text("key");
  if (rejected(call, key)) return;
  auto done = delete_platform_secret(default_credential_store(), *key);
  done ? call.resolve_null() : call.reject(done.error());
}

void invoke_get_desktop_prefs(shell::Invoke& call) {
  // The JSON text is resolved as JSON, so the page receives an object rather than a string.
  call.resolve_json(desktop::desktop_prefs_to_json(desktop::get_desktop_prefs(call.app())));
}

void invoke_set_close_to_tray(shell::Invoke& call) {
  auto enabled = call.args().boolean("enabled");
  if (rejected(call, enabled)) return;
  auto done = desktop::set_close_to_tray(call.app(), *enabled);
  done ? call.resolve_null() : call.reject(done.error());
}

void invoke_set_autostart_enabled(shell::Invoke& call) {
  auto enabled = call.args().boolean("enabled");
  if (rejected(call, enabled)) return;
  auto actual = desktop::set_autostart_enabled(call.app(), *enabled);
  // It resolves the value that set_autostart_enabled returns, not the requested flag.
  actual ? call.resolve(*actual) : call.reject(actual.error());
}

void invoke_set_quick_capture_shortcut(shell::Invoke& call) {
  auto shortcut = call.args().text("shortcut");
  if (rejected(call, shortcut)) return;
  auto done = desktop::set_quick_capture_shortcut(call.app(), *shortcut);
  done ? call.resolve_null() : call.reject(done.error());
}

// On the main thread, answered before the dispatcher returns.
bool in_place(shell::Invoke& call, Body body) {
  // The body answers before this returns, so the dispatcher's thread is held for the whole
  // command.
  body(call);
  return true;
}

// The window commands never fail.
void invoke_open_module_route(shell::Invoke& call) {
  auto path = call.args().text("path");
  if (rejected(call, path)) return;
  desktop::open_module_route(call.app(), *path);
  call.resolve_null();
}

// One instantiation per window action, so each is a plain function matching Body and can be passed
// to in_place.
template <void (*Act)(const shell::AppHandle&)>
void invoke_window_command(shell::Invoke& call) {
  Act(call.app());
  call.resolve_null();
}

// These two resolve a boolean from the platform query.
void invoke_is_android_battery_optimized(shell::Invoke& call) { call.resolve(is_android_battery_optimized()); }
void invoke_is_android_exact_alarm_allowed(shell::Invoke& call) { call.resolve(is_android_exact_alarm_allowed()); }
void invoke_request_android_exact_alarm_setting(shell::Invoke& call) {
  request_android_exact_alarm_setting();
  call.resolve_null();
}
void invoke_request_android_battery_optimization_exemption(shell::Invoke& call) {
  request_android_battery_optimization_exemption();
  call.resolve_null();
}

}  // namespace

// The call arrives as an rvalue but is used as an lvalue: task moves out of it, and in_place
// answers it directly.
bool invoke_handler(shell::Invoke&& call) {
  const std::string_view name = call.command();
  // One switch on the length, then whole-name compares.
  switch (name.size()) {
    case 14:
      if (name == "webdav_request") return task(call, invoke_webdav_request);
      break;
    case 16:
      if (name == "save_file_dialog") return task(call, invoke_save_file_dialog);
      if (name == "open_file_dialog") return task(call, invoke_open_file_dialog);
      break;
    case 17:
      if (name == "get_local_lan_ips") return task(call, local_sync::invoke_get_local_lan_ips);
      // The only command with no separate body function.
      if (name == "focus_main_window") {
        // In place, on the main thread; it never fails.
        desktop::focus_main_window(call.app());
        call.resolve_null();
        return true;
      }
      if (name == "get_desktop_prefs") return in_place(call, invoke_get_desktop_prefs);
      if (name == "set_close_to_tray") return in_place(call, invoke_set_close_to_tray);
      if (name == "open_module_route") return in_place(call, invoke_open_module_route);
      break;
    case 18:
      if (name == "hide_quick_capture") return in_place(call, invoke_window_command<desktop::hide_quick_capture>);
      break;
    case 19:
      if (name == "set_platform_secret") return task(call, invoke_set_platform_secret);
      if (name == "get_platform_secret") return task(call, invoke_get_platform_secret);
      break;
    case 20:
      if (name == "local_sync_host_fail") return task(call, local_sync::invoke_local_sync_host_fail);
      break;
    case 21:
      // The only local-sync command that runs in place; the others run as tasks.
      if (name == "local_sync_host_reply") return in_place(call, local_sync::invoke_local_sync_host_reply);
      if (name == "local_sync_send_frame") return task(call, local_sync::invoke_local_sync_send_frame);
      if (name == "set_autostart_enabled") return in_place(call, invoke_set_autostart_enabled);
      break;
    case 22:
      if (name == "delete_platform_secret") return task(call, invoke_delete_platform_secret);
      if (name == "stop_local_sync_server") return task(call, local_sync::invoke_stop_local_sync_server);
      if (name == "minimize_quick_capture")
        return in_place(call, invoke_window_command<desktop::minimize_quick_capture>);
      break;
    case 23:
      if (name == "get_pending_import_file") return task(call, invoke_get_pending_import_file);
      if (name == "start_local_sync_server") return task(call, local_sync::invoke_start_local_sync_server);
      if (name == "local_sync_close_client") return task(call, local_sync::invoke_local_sync_close_client);
      break;
    case 26:
      if (name == "set_quick_capture_shortcut") return in_place(call, invoke_set_quick_capture_shortcut);
      break;
    case 28:
      if (name == "is_android_battery_optimized") return task(call, invoke_is_android_battery_optimized);
      if (name == "start_dragging_quick_capture")
        return in_place(call, invoke_window_command<desktop::start_dragging_quick_capture>);
      break;
    case 30:
      if (name == "is_android_exact_alarm_allowed") return task(call, invoke_is_android_exact_alarm_allowed);
      break;
    case 35:
      if (name == "request_android_exact_alarm_setting") return task(call, invoke_request_android_exact_alarm_setting);
      break;
    case 46:
      if (name == "request_android_battery_optimization_exemption")
        return task(call, invoke_request_android_battery_optimization_exemption);
      break;
    default: break;
  }
  // No handler matched; false leaves the call unmoved and unanswered for the caller to deal with.
  return false;
}

}  // namespace vorlix_lib
