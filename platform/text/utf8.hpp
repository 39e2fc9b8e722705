#pragma once
// UTF-8 checks and repair for text that comes from outside (file contents, arguments, addresses).
#include <string>
#include <string_view>

namespace platform::text {

// True when `text` is well-formed UTF-8: no overlongs, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` with each maximal ill-formed subpart replaced by U+FFFD, as a TextDecoder makes it.
std::string lossy_utf8(std::string_view text);

}  // namespace platform::text
