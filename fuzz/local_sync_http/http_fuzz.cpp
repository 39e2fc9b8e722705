// The sync host's reading of an HTTP request head on arbitrary bytes: the header end, the method and the
// Content-Length. Beyond sanitizer findings it checks the header end against a plain search, that the method is
// one word without white space, and that a Content-Length value agrees with a slow reference reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "src/local_sync/http_request.hpp"

using namespace vorlix_lib::local_sync;

namespace {

// The reference: digits with one optional "+", ASCII blanks around them; no overflow.
bool simple_value(std::string_view v, std::uint64_t& out) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.size() > 19) return false;
  out = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto end = find_header_end(bytes);
  const auto expected = text.find("\r\n\r\n");
  if (end.has_value() != (expected != std::string_view::npos) || (end && *end != expected)) std::abort();
  auto head = read_request_head(end ? bytes.first(*end) : bytes);
  for (char c : head.method)
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') std::abort();
  // The value reader alone: a value that a plain reading accepts must read the same.
  std::uint64_t simple = 0;
  const std::string_view value = text.substr(0, text.find(':'));
  if (simple_value(value, simple) && content_length_value(text) != simple) std::abort();
  return 0;
}
