#pragma once
#include <string>
#include <string_view>

namespace platform::json {

// Appends `text` as a JSON string literal, quotes included. Control characters are escaped, ill-formed UTF-8
// becomes U+FFFD, the rest passes unchanged.
void append_string(std::string& out, std::string_view text);
std::string quote(std::string_view text);

}  // namespace platform::json
