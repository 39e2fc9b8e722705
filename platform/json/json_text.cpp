#include "platform/json/json_text.hpp"

#include "platform/text/utf16.hpp"

namespace platform::json {

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the current stretch that needs no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Text from outside (file names, arguments) may not be UTF-8; JSON must be, so each ill-formed sequence
      // becomes U+FFFD.
      std::size_t next = i;
      const char32_t cp = platform::text::next_code_point(text, next);
      if (cp == platform::text::kReplacementCharacter && text.substr(i, 3) != "\xEF\xBF\xBD") {
        out.append(text.substr(run, i - run));
        out += "\xEF\xBF\xBD";
        run = next;
      }
      i = next - 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

std::string quote(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

}  // namespace platform::json
