/*
 * Escapes text for quoting in logs and error messages. append_escaped decodes one code point at a
 * time with next_code_point and writes either an escape or the original bytes, and debug_quote
 * wraps that output in double quotes.
 */
#include "platform/text/debug_quote.hpp"

#include "platform/text/utf16.hpp"

namespace platform::text {
namespace {

void append_hex_escape(std::string& out, char32_t cp) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u{";
  int shift = 20;
  while (shift > 0 && ((cp >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += kDigits[(cp >> shift) & 0xF];
  out += '}';
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, bool quotes) {
  for (std::size_t k = 0; k < text.size();) {
    std::size_t next = k;
    const char32_t cp = next_code_point(text, next);
    switch (cp) {
      case '"':
      case '\\':
        if (quotes) out += '\\';
        out += static_cast<char>(cp);
        break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        // An ill-formed byte decodes as U+FFFD, which lies in none of these ranges, so the
        // original bytes from k to next are copied unchanged rather than a replacement character.
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
          append_hex_escape(out, cp);
        else out.append(text.substr(k, next - k));
    }
    k = next;
  }
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  append_escaped(out, text);
  out += '"';
  return out;
}

}  // namespace platform::text
