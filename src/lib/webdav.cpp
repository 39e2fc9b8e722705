#include "src/lib/webdav.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "platform/base/large_buffer.hpp"
#include "platform/json/byte_array.hpp"
#include "platform/url/url.hpp"

namespace vorlix_lib {
namespace {

constexpr const char* kHttpsOnly = "Nur HTTPS-URLs sind erlaubt";
constexpr const char* kPrivateHost = "Private oder lokale URLs sind nicht erlaubt";

// Byte for byte: capitals or anything in front do not count.
bool is_https_text(std::string_view text) { return text.starts_with("https://"); }

// The second label of 172.x: an optional "+", digits (leading zeros allowed), at most 255.
bool is_172_private_label(std::string_view label) {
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

std::optional<std::array<unsigned, 4>> dotted_ipv4(std::string_view host) {
  std::array<unsigned, 4> octets{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    if (part.empty() || part.size() > 3 || (i < 3) == (dot == std::string_view::npos)) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    octets[i] = value;
    host = dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
  }
  return octets;
}

// The compressed form the parser writes, brackets removed: hex groups with at most one "::".
std::optional<std::array<unsigned, 8>> ipv6_pieces(std::string_view text) {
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
  std::array<unsigned, 8> head{}, tail{};
  std::size_t nh = 0, nt = 0;
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!groups(text, head, nh) || nh != 8) return std::nullopt;
    return head;
  }
  if (!groups(text.substr(0, gap), head, nh) || !groups(text.substr(gap + 2), tail, nt) || nh + nt > 7) {
    return std::nullopt;
  }
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < nh; ++i) pieces[i] = head[i];
  for (std::size_t i = 0; i < nt; ++i) pieces[8 - nt + i] = tail[i];
  return pieces;
}

bool is_refused_host(std::string_view host);

// Beyond the fixed list, whole ranges that only reach this machine or its link: loopback, "this network",
// link-local (cloud metadata lives there), unique-local, and the IPv4-mapped forms of all refused IPv4 hosts.
bool is_refused_address(std::string_view host) {
  if (auto v4 = dotted_ipv4(host)) {
    const auto& a = *v4;
    return a[0] == 127 || a[0] == 0 || (a[0] == 169 && a[1] == 254);
  }
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
  auto pieces = ipv6_pieces(host.substr(1, host.size() - 2));
  if (!pieces) return false;
  const auto& p = *pieces;
  const bool zero_prefix = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0;
  if (zero_prefix && p[5] == 0 && p[6] == 0 && p[7] <= 1) return true;  // "::" and "::1"
  if ((p[0] & 0xffc0) == 0xfe80 || (p[0] & 0xfe00) == 0xfc00) return true;
  if (zero_prefix && p[5] == 0xffff) {
    const std::string dotted = std::to_string(p[6] >> 8) + '.' + std::to_string(p[6] & 0xff) + '.' +
                               std::to_string(p[7] >> 8) + '.' + std::to_string(p[7] & 0xff);
    return is_refused_host(dotted);
  }
  return false;
}

bool is_refused_host(std::string_view host) { return is_refused_by_text(host) || is_refused_address(host); }

std::optional<std::string> check_target(const platform::url::Url& target) {
  if (!is_https_text(target.href())) return std::string(kHttpsOnly);
  if (is_refused_host(target.host())) return std::string(kPrivateHost);
  return std::nullopt;
}

}  // namespace

std::string webdav_result_json(const WebdavResult& result) {
  std::string out;
  const std::size_t size = 10 + platform::json::byte_array_json_size(result.body);
  out.reserve(size);
  platform::map_for_writing(out.data(), size);
  out += '[';
  out += std::to_string(result.status);
  out += ',';
  platform::json::append_byte_array(out, result.body);
  out += ']';
  return out;
}

namespace {

// The checks that come before anything is sent, then the request: or the refusal's text.
platform::Result<platform::http::Request> checked_request(std::string url, std::string method, std::string auth,
                                                          std::optional<std::vector<std::uint8_t>> body) {
  if (!is_https_text(url)) return platform::fail(kHttpsOnly);
  // Text that does not parse is left to the client, which answers "builder error" before anything is sent.
  if (auto parsed = platform::url::parse(url); parsed && is_refused_host(parsed->host())) {
    return platform::fail(kPrivateHost);
  }
  platform::http::Request request{std::move(method), std::move(url), {{"authorization", std::move(auth)}}, {}, {}};
  if (body) request.headers.push_back({"content-type", "application/octet-stream"});
  request.body = std::move(body);
  return request;
}

std::string status_prefix(std::uint16_t status) { return '[' + std::to_string(status) + ','; }

}  // namespace

void webdav_request(std::string url, std::string method, std::string auth,
                    std::optional<std::vector<std::uint8_t>> body,
                    std::function<void(platform::Result<WebdavResult>)> done,
                    const platform::http::ClientOptions& options) {
  auto request = checked_request(std::move(url), std::move(method), std::move(auth), std::move(body));
  if (!request) return done(platform::fail(std::move(request.error())));
  platform::http::send(
      std::move(*request), check_target,
      [done = std::move(done)](platform::Result<platform::http::Response> response) {
        if (!response) return done(platform::fail(std::move(response.error())));
        done(WebdavResult{response->status, std::move(response->body)});
      },
      options);
}

void webdav_request_json(std::string url, std::string method, std::string auth,
                         std::optional<std::vector<std::uint8_t>> body,
                         std::function<void(platform::Result<std::string>)> done,
                         const platform::http::ClientOptions& options) {
  auto request = checked_request(std::move(url), std::move(method), std::move(auth), std::move(body));
  if (!request) return done(platform::fail(std::move(request.error())));
  // The reader and the answer run on the HTTP loop thread, one after the other.
  auto writer = std::make_shared<std::optional<platform::json::ByteArrayWriter>>();
  request->reader.head = [writer](std::uint16_t status, std::optional<std::uint64_t> length) {
    std::optional<std::size_t> expected;
    if (length) expected = static_cast<std::size_t>(std::min<std::uint64_t>(*length, SIZE_MAX));
    writer->emplace(status_prefix(status), expected);
  };
  request->reader.piece = [writer](std::span<const std::uint8_t> piece) { (*writer)->append(piece); };
  platform::http::send(
      std::move(*request), check_target,
      [writer, done = std::move(done)](platform::Result<platform::http::Response> response) {
        if (!response) {
          writer->reset();
          return done(platform::fail(std::move(response.error())));
        }
        if (!*writer) writer->emplace(status_prefix(response->status), 0);
        platform::json::ByteArrayWriter text = std::move(**writer);
        writer->reset();
        text.finish("]", [done](std::string json) { done(std::move(json)); });
      },
      options);
}

}  // namespace vorlix_lib
