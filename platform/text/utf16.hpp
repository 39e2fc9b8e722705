#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Reads the code point of `utf8` that starts at `pos` and moves `pos` past it. An ill-formed sequence gives
// U+FFFD and moves past its maximal subpart, as the Unicode standard recommends. `pos` must be < utf8.size().
char32_t next_code_point(std::string_view utf8, std::size_t& pos);

// Appends the UTF-8 form of the scalar value `cp`.
void append_utf8(std::string& out, char32_t cp);

// The number of UTF-16 code units that `utf8` takes (ill-formed sequences count as one U+FFFD each).
std::size_t utf16_length(std::string_view utf8);

// `utf8` as UTF-16; ill-formed sequences become U+FFFD.
std::u16string to_utf16(std::string_view utf8);

// `utf16` as UTF-8, or nothing when it holds an unpaired surrogate. The result is allocated once at its final
// size.
std::optional<std::string> to_utf8(std::u16string_view utf16);

}  // namespace platform::text
