#pragma once
// Parser internals, shared by the URL parser, the pattern compiler and the tests.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/url/url.hpp"

namespace platform::url::detail {

struct ParsedHost {
  HostKind kind = HostKind::none;
  std::string text;  // serialized
};

// The host parser; is_opaque for the hosts of non-special schemes.
Result<ParsedHost> host_parse(std::string_view input, bool is_opaque);

Result<std::string> domain_to_ascii(std::string_view domain);
bool ends_in_a_number(std::string_view input);
Result<std::uint32_t> parse_ipv4(std::string_view input);
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);
void serialize_ipv4(std::string& out, std::uint32_t address);
void serialize_ipv6(std::string& out, const std::array<std::uint16_t, 8>& address);

// The basic URL parser on cleaned input, and parse() without its fast path (the tests compare the two).
Result<Url> parse_basic(std::string_view cleaned, const Url* base);
Result<Url> parse_without_fast_path(std::string_view input, const Url* base = nullptr);

}  // namespace platform::url::detail
