#pragma once
#include <string>
#include <string_view>

namespace platform::text {

// `text` in double quotes the way Rust's debug form writes a string, as logs and error texts quote values:
// quote, backslash, \n \r \t \0 escaped, other control characters as \u{…}; bytes of ill-formed UTF-8 stay.
std::string debug_quote(std::string_view text);

}  // namespace platform::text
