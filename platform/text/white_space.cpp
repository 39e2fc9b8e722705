/*
 * Tests the Unicode White_Space property and trims it from both ends of UTF-8 text, decoding each
 * end with next_code_point.
 */
#include "platform/text/white_space.hpp"

#include "platform/text/utf16.hpp"

namespace platform::text {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    std::size_t next = 0;
    // An ill-formed byte decodes as U+FFFD, which is not white space, so trimming stops there.
    if (!is_white_space(next_code_point(s, next))) break;
    s.remove_prefix(next);
  }
  while (!s.empty()) {
    // Step back to the start of the last character.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    const char32_t cp = next_code_point(s, next);
    // Decoding must end exactly at the end of the text; a trailing stray continuation byte stops
    // trimming. Example: "a" C2 A0 has its start at 1, decodes U+00A0 and is trimmed to "a".
    if (next != s.size() || !is_white_space(cp)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace platform::text
