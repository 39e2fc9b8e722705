#include "platform/text/white_space.hpp"

#include <cstddef>

#include "platform/text/utf16.hpp"

namespace platform::text {
namespace {

// The code point at s[i] and the bytes it takes.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  std::size_t next = i;
  const char32_t cp = next_code_point(s, next);
  return {cp, next - i};
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto [cp, len] = decode_at(s, begin);
    if (!is_white_space(cp)) break;
    begin += len;
  }
  s.remove_prefix(begin);
  // From the end: step back over one character at a time.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto [cp, len] = decode_at(s, start);
    if (start + len != s.size() || !is_white_space(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

}  // namespace platform::text
