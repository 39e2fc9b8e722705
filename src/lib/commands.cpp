#include "src/lib/commands.hpp"

#include <utility>

#include "shell/core/app.hpp"
#include "shell/core/runtime.hpp"
#include "src/lib/mobile.hpp"
#include "src/lib/pending_import.hpp"

namespace vorlix_lib {
namespace {

using Body = void (*)(shell::Invoke&);

// Moves the whole call into a task on the runtime; nothing is read before the move.
bool task(shell::Invoke& call, Body body) {
  shell::Runtime& runtime = call.app().runtime();
  runtime.spawn([call = std::move(call), body]() mutable { body(call); });
  return true;
}

void invoke_get_pending_import_file(shell::Invoke& call) {
  auto* state = call.app().state<PendingImportState>();
  if (!state)
    return call.reject(
        "state not managed for field `state` on command `get_pending_import_file`. You must call `.manage()` "
        "before using this command");
  auto file = get_pending_import_file(*state);
  file ? call.resolve_json(serialize_pending_import(*file)) : call.resolve_null();
}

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

bool invoke_handler(shell::Invoke&& call) {
  const std::string_view name = call.command();
  // One switch on the length, then whole-name compares.
  switch (name.size()) {
    case 23:
      if (name == "get_pending_import_file") return task(call, invoke_get_pending_import_file);
      break;
    case 28:
      if (name == "is_android_battery_optimized") return task(call, invoke_is_android_battery_optimized);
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
  return false;
}

}  // namespace vorlix_lib
