#pragma once
// Which destinations the WebDAV proxy refuses: hosts by their text, before anything is sent, and each connection by
// the address it actually goes to, so that no name reaches this machine or a private network, whatever the
// resolver answers. Neither check looks a name up.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vorlix_lib {

// An address as 16 bytes; IPv4 addresses in their IPv4-mapped IPv6 form (::ffff:a.b.c.d).
using IpAddress = std::array<std::uint8_t, 16>;

// A URL's host as the WHATWG parser writes it. Refused: the names "localhost" and "*.localhost" (with or without
// a final ".", in any letter case); "10.*", "192.168.*" and "172.<16-31>.*" as text (domain names too); and every
// IPv4 or bracketed IPv6 address that is_refused_address refuses.
bool is_refused_host(std::string_view host);

// Loopback, "this network", link-local, 10/8, 172.16/12 and 192.168/16; "::", "::1", fe80::/10 and fc00::/7;
// IPv4-mapped forms as their IPv4 address; and any address in `own` (this machine's interfaces).
bool is_refused_address(const IpAddress& address, std::span<const IpAddress> own = {});

// 4 bytes (IPv4) or 16 (IPv6) as an IpAddress; anything else is no address and gives nothing usable (all zero,
// which is refused).
IpAddress ip_address(std::span<const std::uint8_t> bytes);

// The addresses of this machine's network interfaces, read now (they change as networks come and go).
std::vector<IpAddress> own_interface_addresses();

}  // namespace vorlix_lib
