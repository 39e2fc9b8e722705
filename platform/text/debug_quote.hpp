#pragma once
#include <string>
#include <string_view>

namespace platform::text {

// `text` in double quotes the way Rust's debug form writes a string, as logs and error texts quote values:
// quote, backslash, \n \r \t \0 escaped, other control characters and the line separators as \u{…}; bytes of
// ill-formed UTF-8 stay.
std::string debug_quote(std::string_view text);
// The same escapes appended to `out`, without the surrounding quotes; with `quotes` false, double quotes and
// backslashes stay as they are (a log line quoting text from outside).
void append_escaped(std::string& out, std::string_view text, bool quotes = true);

}  // namespace platform::text
