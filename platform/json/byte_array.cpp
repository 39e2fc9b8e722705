#include "platform/json/byte_array.hpp"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace platform::json {
namespace {

// For each value its decimal digits and a comma, in the low four bytes as they lie in memory, and their number
// above: one load gives both.
constexpr std::array<std::uint64_t, 256> make_table() {
  std::array<std::uint64_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    std::array<char, 4> text{};
    std::size_t n = 0;
    if (v >= 100) text[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) text[n++] = static_cast<char>('0' + v / 10 % 10);
    text[n++] = static_cast<char>('0' + v % 10);
    text[n++] = ',';
    t[static_cast<std::size_t>(v)] = std::bit_cast<std::uint32_t>(text) | std::uint64_t{n} << 32;
  }
  return t;
}

constexpr auto kTable = make_table();

// The size of "n," for every byte: two characters, one more from 10 and one more from 100. This runs on the
// thread that receives the bytes, so where it can it takes sixteen at a time.
std::size_t items_size(std::span<const std::uint8_t> bytes) {
  std::size_t size = 2 * bytes.size();
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
#if defined(__SSE2__) && defined(__x86_64__)
  // A byte is at least 10 where max(byte, 10) is the byte; each such lane adds one to its counter, and the
  // counters are summed before they can overflow.
  const __m128i ten = _mm_set1_epi8(10);
  const __m128i hundred = _mm_set1_epi8(100);
  while (end - p >= 16) {
    const std::size_t rounds = std::min<std::size_t>(static_cast<std::size_t>(end - p) / 16, 127);
    __m128i counts = _mm_setzero_si128();
    for (std::size_t i = 0; i < rounds; ++i, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_max_epu8(v, ten), v));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_max_epu8(v, hundred), v));
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    size += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
            static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; p < end; ++p) size += (*p >= 10) + (*p >= 100);
  return size;
}

// Writes "n," for every byte and answers the end. Copying all four bytes is cheaper than a variable-length copy;
// the spare ones are overwritten next. The last entry is copied exactly, so nothing past the end is touched.
char* write_items(char* p, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return p;
  for (std::uint8_t b : bytes.first(bytes.size() - 1)) {
    const std::uint64_t entry = kTable[b];
    const auto text = static_cast<std::uint32_t>(entry);
    std::memcpy(p, &text, 4);
    p += entry >> 32;
  }
  const std::uint64_t last = kTable[bytes.back()];
  const auto text = static_cast<std::uint32_t>(last);
  std::memcpy(p, &text, last >> 32);
  return p + (last >> 32);
}

}  // namespace

std::size_t byte_array_json_size(std::span<const std::uint8_t> bytes) {
  // "[" + sum of "n," - the last comma + "]"
  return bytes.empty() ? 2 : items_size(bytes) + 1;
}

void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  const std::size_t size = start + byte_array_json_size(bytes);
  out.resize_and_overwrite(size, [&](char* data, std::size_t) {
    char* p = data + start;
    *p++ = '[';
    p = write_items(p, bytes);
    if (!bytes.empty()) --p;  // the last comma
    *p = ']';
    return size;
  });
}

std::string byte_array_json(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_byte_array(out, bytes);
  return out;
}

}  // namespace platform::json
