/*
 * Decides whether a host text or a connection address points at this machine or a private network.
 * is_refused_host first applies text rules: localhost names, fixed literals and private prefixes.
 * It then parses dotted IPv4 or bracketed compressed IPv6, the forms the URL parser writes, into a
 * 16-byte IpAddress and passes it to is_refused_address. is_refused_address checks this machine's
 * interface addresses first, then the fixed ranges. ip_address and own_interface_addresses turn
 * raw socket bytes into the same 16-byte form, so connected addresses go through the same rules.
 * No name is resolved anywhere.
 */
#include "src/lib/address_guard.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace vorlix_lib {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Only ASCII letters are folded, so the comparison does not depend on the locale.
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// "localhost" and its subdomains reach loopback without any look-up in curl and in many resolvers.
bool is_localhost_name(std::string_view host) {
  // One final dot is dropped. "LocalHost." and "a.localhost" are refused, and "notlocalhost" is
  // not, because the character before the suffix must be a dot.
  if (host.ends_with('.')) host.remove_suffix(1);
  constexpr std::string_view kName = "localhost";
  if (host.size() < kName.size() || !iequals(host.substr(host.size() - kName.size()), kName)) return false;
  return host.size() == kName.size() || host[host.size() - kName.size() - 1] == '.';
}

// The second label of 172.x: an optional "+", digits (leading zeros allowed), at most 255.
bool is_172_private_label(std::string_view label) {
  // The value is checked after each digit, so a long run of digits cannot overflow. "016" gives 16
  // and is private, "32" is not, and "" or "+" are rejected.
  if (label.starts_with('+')) label.remove_prefix(1);
  if (label.empty()) return false;
  unsigned value = 0;
  for (char c : label) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return false;
  }
  return value >= 16 && value <= 31;
}

// The fixed rules on the host text; they hold for domain names as much as for addresses.
bool is_refused_by_text(std::string_view host) {
  if (host == "localhost" || host == "127.0.0.1" || host == "169.254.169.254" || host == "[::1]") return true;
  if (host.starts_with("10.") || host.starts_with("192.168.")) return true;
  if (!host.starts_with("172.")) return false;
  std::string_view second = host.substr(4);
  second = second.substr(0, second.find('.'));
  return is_172_private_label(second);
}

IpAddress mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}

// The dotted decimal form the parser writes for IPv4 hosts.
std::optional<IpAddress> dotted_ipv4(std::string_view host) {
  std::array<std::uint8_t, 4> octets{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    // Exactly four parts are needed. The (i < 3) == (dot == npos) test rejects "1.2.3", which has
    // no dot before the fourth part, and "1.2.3.4.5", which has a dot after it. Leading zeros
    // pass: "010" reads as 10.
    if (part.empty() || part.size() > 3 || (i < 3) == (dot == std::string_view::npos)) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    octets[i] = static_cast<std::uint8_t>(value);
    host = dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
  }
  return mapped(octets[0], octets[1], octets[2], octets[3]);
}

// The compressed form the parser writes, brackets removed: hex groups with at most one "::".
std::optional<IpAddress> ipv6_address(std::string_view text) {
  // Appends the colon-separated hex groups to `out`. It fails on an empty group, as in a trailing
  // colon, on more than four digits, or when eight groups are already stored.
  auto groups = [](std::string_view part, std::array<unsigned, 8>& out, std::size_t& n) {
    if (part.empty()) return true;
    for (;;) {
      const std::size_t colon = part.find(':');
      std::string_view group = part.substr(0, colon);
      if (group.empty() || group.size() > 4 || n == 8) return false;
      unsigned value = 0;
      for (char c : group) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        value = value * 16 + digit;
      }
      out[n++] = value;
      if (colon == std::string_view::npos) return true;
      part.remove_prefix(colon + 1);
    }
  };
  std::array<unsigned, 8> head{}, tail{}, pieces{};
  std::size_t nh = 0, nt = 0;
  // Only the first "::" is split on. A second one leaves an empty group in a part and is rejected:
  // "1::2::3" fails in the tail "2::3".
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!groups(text, head, nh) || nh != 8) return std::nullopt;
    pieces = head;
  } else {
    // At most seven groups are allowed around "::", because it stands for at least one zero group.
    if (!groups(text.substr(0, gap), head, nh) || !groups(text.substr(gap + 2), tail, nt) || nh + nt > 7) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < nh; ++i) pieces[i] = head[i];
    // The tail is right-aligned: "fe80::1" gives pieces 0xfe80 at index 0 and 1 at index 7, with
    // zeros between.
    for (std::size_t i = 0; i < nt; ++i) pieces[8 - nt + i] = tail[i];
  }
  IpAddress out{};
  for (std::size_t i = 0; i < 8; ++i) {
    // Each group is written high byte first, in network byte order.
    out[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(pieces[i] & 0xff);
  }
  return out;
}

bool is_ipv4_mapped(const IpAddress& a) {
  return std::all_of(a.begin(), a.begin() + 10, [](std::uint8_t b) { return b == 0; }) && a[10] == 0xff &&
         a[11] == 0xff;
}

}  // namespace

bool is_refused_address(const IpAddress& a, std::span<const IpAddress> own) {
  // This machine's own addresses are refused even when they are public.
  if (std::find(own.begin(), own.end(), a) != own.end()) return true;
  if (is_ipv4_mapped(a)) {
    const std::uint8_t b0 = a[12], b1 = a[13];
    // Loopback 127/8, "this network" 0/8, 10/8, link-local 169.254/16, 172.16/12 and 192.168/16,
    // all judged on the embedded IPv4 octets.
    return b0 == 127 || b0 == 0 || b0 == 10 || (b0 == 169 && b1 == 254) || (b0 == 172 && b1 >= 16 && b1 <= 31) ||
           (b0 == 192 && b1 == 168);
  }
  // Among addresses whose first 15 bytes are zero, only "::" and "::1" are refused here.
  const bool zero_prefix = std::all_of(a.begin(), a.begin() + 15, [](std::uint8_t b) { return b == 0; });
  if (zero_prefix && a[15] <= 1) return true;                  // "::" and "::1"
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return true;      // fe80::/10
  return (a[0] & 0xfe) == 0xfc;                                // fc00::/7
}

bool is_refused_host(std::string_view host) {
  if (is_localhost_name(host) || is_refused_by_text(host)) return true;
  // A host that is neither a dotted IPv4 nor a bracketed IPv6, such as a domain name, passes here
  // once the text rules have let it through.
  if (auto v4 = dotted_ipv4(host)) return is_refused_address(*v4);
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
  auto v6 = ipv6_address(host.substr(1, host.size() - 2));
  return v6 && is_refused_address(*v6);
}

IpAddress ip_address(std::span<const std::uint8_t> bytes) {
  IpAddress out{};
  // An address of any other length stays all zero, which reads as "::" and is refused.
  if (bytes.size() == 4) return mapped(bytes[0], bytes[1], bytes[2], bytes[3]);
  if (bytes.size() == 16) std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

std::vector<IpAddress> own_interface_addresses() {
  std::vector<IpAddress> out;
  ifaddrs* list = nullptr;
  // When getifaddrs fails, the list is empty and refusal rests on the fixed ranges alone.
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    // Entries without an address, and families other than IPv4 and IPv6, are skipped.
    if (!i->ifa_addr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      std::uint8_t bytes[4];
      // The bytes are copied as stored, in network order, so the first byte is the first octet.
      std::memcpy(bytes, &in->sin_addr, 4);
      out.push_back(ip_address(bytes));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      std::uint8_t bytes[16];
      std::memcpy(bytes, &in6->sin6_addr, 16);
      out.push_back(ip_address(bytes));
    }
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace vorlix_lib
