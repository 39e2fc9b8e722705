#include "platform/json/byte_array.hpp"

#include <array>
#include <cstring>

namespace platform::json {
namespace {

struct Entry {
  char text[4];  // the decimal digits followed by a comma
  std::uint8_t len;
};

constexpr std::array<Entry, 256> make_table() {
  std::array<Entry, 256> t{};
  for (int v = 0; v < 256; ++v) {
    Entry e{};
    int n = 0;
    if (v >= 100) e.text[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) e.text[n++] = static_cast<char>('0' + v / 10 % 10);
    e.text[n++] = static_cast<char>('0' + v % 10);
    e.text[n++] = ',';
    e.len = static_cast<std::uint8_t>(n);
    t[static_cast<std::size_t>(v)] = e;
  }
  return t;
}

constexpr auto kTable = make_table();

}  // namespace

std::size_t byte_array_json_size(std::span<const std::uint8_t> bytes) {
  // "[" + sum of "n," - the last comma + "]"
  std::size_t size = 2;
  for (std::uint8_t b : bytes) size += kTable[b].len;
  return bytes.empty() ? 2 : size - 1;
}

void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  const std::size_t size = byte_array_json_size(bytes);
  out.resize(start + size);
  char* p = out.data() + start;
  *p++ = '[';
  if (!bytes.empty()) {
    // Copying all four bytes is cheaper than a variable-length copy; the spare ones are overwritten next.
    // The last entry is copied exactly, so nothing is written past the end.
    for (std::uint8_t b : bytes.first(bytes.size() - 1)) {
      const Entry& e = kTable[b];
      std::memcpy(p, e.text, 4);
      p += e.len;
    }
    const Entry& last = kTable[bytes.back()];
    std::memcpy(p, last.text, last.len - 1u);
    p += last.len - 1u;
  }
  *p = ']';
}

std::string byte_array_json(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_byte_array(out, bytes);
  return out;
}

}  // namespace platform::json
