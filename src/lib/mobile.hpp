#pragma once
// Android-only questions and requests of the page; on the desktop they have fixed answers and no effect.

namespace vorlix_lib {

constexpr bool is_android_exact_alarm_allowed() { return true; }
constexpr bool is_android_battery_optimized() { return false; }
constexpr void request_android_exact_alarm_setting() {}
constexpr void request_android_battery_optimization_exemption() {}

}  // namespace vorlix_lib
