#pragma once
// WHATWG URL parsing and serialization. A Url keeps its serialization (href) once and the component
// boundaries as offsets into it, so the getters are views and copying a Url is one string copy.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace platform::url {

enum class HostKind : std::uint8_t { none, domain, ipv4, ipv6, opaque, empty };

class Url {
 public:
  // The serialization.
  std::string_view href() const { return href_; }
  // Without ':', lower case.
  std::string_view scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
  // scheme + ':'
  std::string protocol() const { return std::string(href_, 0, scheme_end_ + 1); }
  std::string_view username() const { return slice(username_start_, username_end_); }
  std::string_view password() const { return slice(password_start_, password_end_); }
  // The host is not null (it may still be empty, as in "file:///x").
  bool has_host() const { return host_kind_ != HostKind::none; }
  HostKind host_kind() const { return host_kind_; }
  // Serialized host: domain (ASCII, lower case), IPv4 dotted decimal, IPv6 compressed in brackets, opaque host;
  // "" when null or empty. This is the "hostname" getter.
  std::string_view host() const { return slice(host_start_, host_end_); }
  // The "host" getter: host, then ":port" when the port is not null.
  std::string host_with_port() const;
  // Null when absent or the scheme's default.
  std::optional<std::uint16_t> port() const {
    if (port_ < 0) return std::nullopt;
    return static_cast<std::uint16_t>(port_);
  }
  // The port as the href writes it; "" when null.
  std::string_view port_text() const { return port_ < 0 ? std::string_view() : slice(host_end_ + 1, pathname_start_); }
  // The port, else the scheme's default port, else 0.
  std::uint16_t port_or_default() const;
  std::string_view pathname() const { return slice(pathname_start_, pathname_end_); }
  // "?query", or "" when the query is null or empty.
  std::string_view search() const { return prefixed(pathname_end_, search_end_); }
  // "#fragment", or "" when the fragment is null or empty.
  std::string_view hash() const { return prefixed(search_end_, static_cast<std::uint32_t>(href_.size())); }
  // The query without '?' (nullopt when null) and the fragment without '#'.
  std::optional<std::string_view> query() const { return component(pathname_end_, search_end_); }
  std::optional<std::string_view> fragment() const {
    return component(search_end_, static_cast<std::uint32_t>(href_.size()));
  }
  bool is_special() const { return special_; }
  bool has_opaque_path() const { return opaque_path_; }
  // ASCII serialization of the origin; "null" for an opaque origin.
  std::string origin() const;
  // Both origins are tuples (scheme, host, port) and equal. Opaque origins are never the same here.
  bool same_origin(const Url& other) const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Builder;
  Url() = default;

  std::string_view slice(std::uint32_t begin, std::uint32_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }
  std::string_view prefixed(std::uint32_t begin, std::uint32_t end) const {
    return end - begin <= 1 ? std::string_view() : slice(begin, end);
  }
  std::optional<std::string_view> component(std::uint32_t begin, std::uint32_t end) const {
    if (begin == end) return std::nullopt;
    return slice(begin + 1, end);
  }
  // The tuple origin (scheme, host, port) or nothing for an opaque one; blob URLs use their inner URL.
  bool tuple_origin(std::string_view& scheme, std::string_view& host, std::int32_t& port) const;

  std::string href_;
  std::uint32_t scheme_end_ = 0;  // the ':' after the scheme
  std::uint32_t username_start_ = 0, username_end_ = 0;
  std::uint32_t password_start_ = 0, password_end_ = 0;
  std::uint32_t host_start_ = 0, host_end_ = 0;
  std::uint32_t pathname_start_ = 0, pathname_end_ = 0;  // pathname_end_ is where '?' would stand
  std::uint32_t search_end_ = 0;                          // where '#' would stand
  std::int32_t port_ = -1;
  HostKind host_kind_ = HostKind::none;
  bool special_ = false;
  bool opaque_path_ = false;
};

// Parses input by the basic URL parser, against base when given. Fails with a short reason.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The special schemes' default ports (http 80, https 443, ws 80, wss 443, ftp 21); nullopt otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// True for http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);

}  // namespace platform::url
