#include "src/lib/webdav.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "platform/url/url.hpp"
#include "src/lib/address_guard.hpp"

namespace vorlix_lib {
namespace {

constexpr const char* kHttpsOnly = "Nur HTTPS-URLs sind erlaubt";
constexpr const char* kPrivateHost = "Private oder lokale URLs sind nicht erlaubt";

// Byte for byte: capitals or anything in front do not count.
bool is_https_text(std::string_view text) { return text.starts_with("https://"); }

std::optional<std::string> check_target(const platform::url::Url& target) {
  if (!is_https_text(target.href())) return std::string(kHttpsOnly);
  if (is_refused_host(target.host())) return std::string(kPrivateHost);
  return std::nullopt;
}

// Every connection, to the first address and to each redirect's, whatever name led there.
std::optional<std::string> check_connection(std::span<const std::uint8_t> address) {
  if (is_refused_address(ip_address(address), own_interface_addresses())) return std::string(kPrivateHost);
  return std::nullopt;
}

}  // namespace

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
  request.connect_check = check_connection;
  return request;
}

}  // namespace

void webdav_request(std::string url, std::string method, std::string auth,
                    std::optional<std::vector<std::uint8_t>> body,
                    std::move_only_function<void(platform::Result<WebdavResult>)> done,
                    const platform::http::ClientOptions& options) {
  auto request = checked_request(std::move(url), std::move(method), std::move(auth), std::move(body));
  if (!request) return done(platform::fail(std::move(request.error())));
  platform::http::send(
      std::move(*request), check_target,
      [done = std::move(done)](platform::Result<platform::http::Response> response) mutable {
        if (!response) return done(platform::fail(std::move(response.error())));
        done(WebdavResult{response->status, std::move(response->body)});
      },
      options);
}

}  // namespace vorlix_lib
