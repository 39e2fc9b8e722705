#pragma once
#include <string_view>

namespace platform::text {

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without leading and trailing White_Space characters; ill-formed UTF-8 is no white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace platform::text
