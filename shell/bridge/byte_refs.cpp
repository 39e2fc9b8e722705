/*
 * Moves long JSON arrays of byte values out of the text into separate buffers and puts them back.
 * Each taken array is replaced by a one-key object whose number is the index of its buffer, and
 * expanding writes arrays back wherever such references appear. Both scanners jump over string
 * literals, so brackets and braces inside strings are never treated as structure.
 */
#include "shell/bridge/byte_refs.hpp"

#include <fmt/format.h>

#include <charconv>

#include "platform/json/byte_array.hpp"
#include "shell/bridge/protocol.hpp"

namespace shell::bridge {

// For example, index 2 becomes an object with the single key kBytesKey and the value 2.
std::string bytes_reference(std::size_t index) { return fmt::format("{{\"{}\":{}}}", kBytesKey, index); }

std::optional<std::size_t> reference_index(platform::json::scan::Value value) {
  if (value.type != platform::json::scan::Type::Object) return std::nullopt;
  auto members = platform::json::scan::members(value);
  if (!members || members->size() != 1 || (*members)[0].key != kBytesKey) return std::nullopt;
  const auto& v = (*members)[0].value;
  if (v.type != platform::json::scan::Type::Number) return std::nullopt;
  std::size_t index = 0;
  auto [ptr, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), index);
  // The number must be consumed completely, so texts such as 1.5 or 1e3 are not accepted as
  // indexes.
  if (ec != std::errc() || ptr != v.text.data() + v.text.size()) return std::nullopt;
  return index;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// At s[i] == '[': the array's bytes and its end when it holds only integers 0-255 (no sign, fraction or
// exponent); nullopt otherwise.
std::optional<std::size_t> byte_array_end(std::string_view s, std::size_t i, Bytes* out) {
  ++i;
  while (i < s.size() && is_space(s[i])) ++i;
  // "[]" is a valid empty byte array.
  if (i < s.size() && s[i] == ']') return i + 1;
  for (;;) {
    unsigned v = 0;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 4)
      v = v * 10 + static_cast<unsigned>(s[i++] - '0');
    const std::size_t digits = i - start;
    // Reading stops after 4 digits. Longer numbers, values over 255 and leading zeros such as 07
    // are rejected.
    if (digits == 0 || digits > 3 || v > 255 || (digits > 1 && s[start] == '0')) return std::nullopt;
    if (out) out->push_back(static_cast<std::uint8_t>(v));
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size()) return std::nullopt;
    if (s[i] == ']') return i + 1;
    if (s[i] != ',') return std::nullopt;
    ++i;
    while (i < s.size() && is_space(s[i])) ++i;
  }
}

std::size_t string_end(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    // A backslash skips the next character, so an escaped quote does not end the string. An
    // unterminated string runs to the end of the text.
    if (s[i] == '\\') ++i;
    else if (s[i] == '"') return i + 1;
  }
  return s.size();
}

}  // namespace

PageValue extract_byte_arrays(std::string json, std::size_t min_length) {
  PageValue out;
  std::string_view s = json;
  std::string text;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '"') {
      i = string_end(s, i);
    } else if (c == '[') {
      // Cheap first pass: only long arrays are worth taking, and most arrays are short or not bytes.
      auto end = byte_array_end(s, i, nullptr);
      if (!end) {
        // Moving one character on lets an array nested inside a non-byte array still be found, as
        // in [[1,2,3],"x"].
        ++i;
        continue;
      }
      std::size_t commas = 0;
      for (std::size_t k = i; k < *end; ++k) commas += s[k] == ',';
      // commas + 1 is the element count, so with min_length 3 the array [1,2] stays as text.
      if (commas + 1 < min_length) {
        i = *end;
        continue;
      }
      Bytes bytes;
      bytes.reserve(commas + 1);
      // The second pass sees the same text the first pass accepted, so it succeeds and fills
      // bytes.
      byte_array_end(s, i, &bytes);
      text.append(s.substr(copied, i - copied));
      text += bytes_reference(out.bytes.size());
      out.bytes.push_back(std::move(bytes));
      copied = i = *end;
    } else {
      ++i;
    }
  }
  if (out.bytes.empty()) {
    // If nothing was taken, the original string is returned without a copy.
    out.json = std::move(json);
    return out;
  }
  text.append(s.substr(copied));
  out.json = std::move(text);
  return out;
}

std::string expand_byte_arrays(const PageValue& value) {
  if (value.bytes.empty()) return value.json;
  const std::string needle = fmt::format("{{\"{}\":", kBytesKey);
  std::string_view s = value.json;
  std::size_t size = s.size();
  for (const auto& b : value.bytes) size += platform::json::byte_array_json_size(b);
  std::string out;
  out.reserve(size);
  std::size_t copied = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '"') {
      i = string_end(s, i);
      continue;
    }
    if (s[i] == '{' && s.substr(i).starts_with(needle)) {
      // Reference objects hold no braces, so the first } closes one.
      const std::size_t close = s.find('}', i);
      if (close != std::string_view::npos) {
        auto index = platform::json::scan::parse_value(s.substr(i, close - i + 1));
        auto which = index ? reference_index(*index) : std::nullopt;
        // An object that is not exactly one key with an in-range index is copied through as text.
        if (which && *which < value.bytes.size()) {
          out.append(s.substr(copied, i - copied));
          platform::json::append_byte_array(out, value.bytes[*which]);
          copied = i = close + 1;
          continue;
        }
      }
    }
    ++i;
  }
  out.append(s.substr(copied));
  return out;
}

}  // namespace shell::bridge
