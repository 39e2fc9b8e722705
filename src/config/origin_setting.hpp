#pragma once
// The origin build settings are pasted in front of "*" and "**" to make grant patterns, so anything beyond an
// origin and its final "/" would widen or bend what they admit ("https://a.example**" admits
// "https://a.example.evil.example/"). cmake/origin_setting.cmake refuses the same texts at configure time.
#include <string_view>

#include "platform/base/result.hpp"

namespace vorlix_lib {

// Succeeds only for exactly "http://" or "https://", a host (a lower-case name, a dotted IPv4 address or a
// bracketed IPv6 one) with an optional port, and "/", written as the URL parser writes it; otherwise why not.
platform::Result<void> check_origin_setting(std::string_view text);

}  // namespace vorlix_lib
