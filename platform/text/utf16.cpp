/*
 * Converts between UTF-8 and UTF-16. next_code_point is the single UTF-8 decoder: it turns each
 * maximal ill-formed subpart into U+FFFD, and utf16_length and to_utf16 walk the input through it.
 * to_utf8 walks the UTF-16 input twice through for_each_code_point, first to validate and size the
 * output, then to encode it with append_utf8.
 */
#include "platform/text/utf16.hpp"

#include <cstdint>

namespace platform::text {
namespace {

constexpr bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
constexpr bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Bytes that append_utf8 writes for cp, so the sizing pass in to_utf8 matches the encoding pass
// exactly.
std::size_t utf8_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Walks `utf16` by code point; false at an unpaired surrogate.
template <class Visit>
bool for_each_code_point(std::u16string_view utf16, Visit visit) {
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char16_t u = utf16[i];
    if (is_high_surrogate(u)) {
      // A high surrogate at the very end, or one not followed by a low surrogate, is unpaired.
      if (i + 1 == utf16.size() || !is_low_surrogate(utf16[i + 1])) return false;
      char16_t low = utf16[++i];
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      visit(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00));
    } else if (is_low_surrogate(u)) {
      // A low surrogate reached here had no high surrogate before it.
      return false;
    } else {
      visit(static_cast<char32_t>(u));
    }
  }
  return true;
}

}  // namespace

// The caller must pass a scalar value; surrogates or values above 0x10FFFF are not checked and
// would be encoded as they are.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char32_t next_code_point(std::string_view utf8, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  unsigned char lead = byte(pos++);
  if (lead < 0x80) return lead;

  std::size_t need;
  char32_t cp;
  // The first continuation byte's range also excludes overlongs, surrogates and values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF fall to the else branch, so only that one byte is
  // consumed for its U+FFFD.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return kReplacementCharacter;
  }
  for (std::size_t k = 0; k < need; ++k) {
    // A truncated sequence stops at the end of the input, so the bytes consumed so far form the
    // one subpart replaced.
    if (pos == utf8.size()) return kReplacementCharacter;
    unsigned char c = byte(pos);
    // The rejected byte is not consumed, so the next call starts on it. For example, E2 82 41
    // gives U+FFFD and leaves pos on the 0x41.
    if (k == 0 ? (c < lo || c > hi) : !is_continuation(c)) return kReplacementCharacter;
    cp = (cp << 6) | (c & 0x3F);
    ++pos;
  }
  return cp;
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  // Code points from U+10000 need a surrogate pair, and U+FFFD counts as one unit.
  for (std::size_t pos = 0; pos < utf8.size();) units += next_code_point(utf8, pos) >= 0x10000 ? 2 : 1;
  return units;
}

std::u16string to_utf16(std::string_view utf8) {
  std::u16string out;
  // Reserving the exact unit count means the loop never reallocates.
  out.reserve(utf16_length(utf8));
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t cp = next_code_point(utf8, pos);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // Example: 0x1F600 minus 0x10000 is 0xF600, which splits into D800 + 0x3D = D83D and DC00 +
      // 0x200 = DE00.
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::optional<std::string> to_utf8(std::u16string_view utf16) {
  std::size_t size = 0;
  // The first pass both validates the input and sums the exact UTF-8 size; only when it succeeds
  // does the second pass encode.
  if (!for_each_code_point(utf16, [&](char32_t cp) { size += utf8_length(cp); })) return std::nullopt;
  std::string out;
  out.reserve(size);
  // The result can be ignored here, because the first pass has already shown that there is no
  // unpaired surrogate.
  for_each_code_point(utf16, [&](char32_t cp) { append_utf8(out, cp); });
  return out;
}

}  // namespace platform::text
