#pragma once
#include <string_view>

namespace platform::text {

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// `utf8` without White_Space characters at both ends.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace platform::text
