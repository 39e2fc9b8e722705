// Any bytes as UTF-8, and as UTF-16 units: the conversions agree with each other and never overrun.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/text/utf16.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform::text;
  std::string_view utf8(reinterpret_cast<const char*>(data), size);
  std::u16string units = to_utf16(utf8);
  if (units.size() != utf16_length(utf8)) std::abort();
  // Replacement leaves well-formed UTF-16, which survives a round trip unchanged.
  auto back = to_utf8(units);
  if (!back || to_utf16(*back) != units) std::abort();
  // Without a replacement the input was well-formed and comes back byte for byte.
  if (units.find(static_cast<char16_t>(kReplacementCharacter)) == std::u16string::npos && *back != utf8) std::abort();

  std::u16string raw(size / 2, u'\0');
  std::memcpy(raw.data(), data, raw.size() * 2);
  if (auto text = to_utf8(raw); text && to_utf16(*text) != raw) std::abort();
  return 0;
}
