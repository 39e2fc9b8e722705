/*
 * Keeps a 256-entry table of percent-encode sets as bit flags, built at compile time. in_set tests
 * a byte against one set, and append_percent_encoded uses it to pick each byte that becomes %XX.
 * The ASCII helpers below assume single bytes, not code points.
 */
#pragma once
// Percent-encode sets and small byte helpers shared by the URL parser and the pattern compiler.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::url::detail {

// Bit flags, so one table byte records membership in every set at once.
enum EncodeSet : std::uint8_t {
  c0_control = 1,
  fragment_set = 2,
  query_set = 4,
  special_query_set = 8,
  path_set = 16,
  userinfo_set = 32,
  component_set = 64,
};

// The sets nest: special_query and path each extend query, userinfo extends path, and component
// extends userinfo. The fragment set is not nested in query: it adds a backtick, and it lacks '#'.
constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    // Bytes above 0x7E are also in c0_control, so every byte of a non-ASCII UTF-8 sequence is
    // encoded in every set.
    bool c0 = c < 0x20 || c > 0x7E;
    bool frag = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    bool squery = query || c == '\'';
    bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
    bool userinfo =
        path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
    bool component = userinfo || (c >= '$' && c <= '&') || c == '+' || c == ',';
    t[c] = static_cast<std::uint8_t>((c0 ? c0_control : 0) | (frag ? fragment_set : 0) | (query ? query_set : 0) |
                                     (squery ? special_query_set : 0) | (path ? path_set : 0) |
                                     (userinfo ? userinfo_set : 0) | (component ? component_set : 0));
  }
  return t;
}

inline constexpr std::array<std::uint8_t, 256> encode_table = make_encode_table();

inline bool in_set(unsigned char c, EncodeSet set) { return (encode_table[c] & set) != 0; }

// Uppercase hex digits: a space (0x20) gives "%20" and 0xE9 gives "%E9".
inline void append_encoded(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(hex[c >> 4]);
  out.push_back(hex[c & 15]);
}

// Appends text, percent-encoding every byte in set (UTF-8 text, so non-ASCII code points go byte by byte).
inline void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (unsigned char c : text) {
    if (in_set(c, set)) {
      append_encoded(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// OR-ing 0x20 maps ASCII uppercase onto lowercase, so one range test covers both cases.
inline bool is_ascii_alpha(unsigned char c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alnum(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_ascii_hex(unsigned char c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// Valid only for bytes that passed is_ascii_hex; any other byte gives a meaningless number.
inline int hex_value(unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
inline char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string percent_decode(std::string_view text);

}  // namespace platform::url::detail
