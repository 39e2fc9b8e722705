#include "src/config/origin_setting.hpp"

#include "platform/url/url.hpp"

namespace vorlix_lib {
namespace {

// A bracketed IPv6 address, or labels of letters, digits and inner hyphens between single dots (which covers the
// dotted IPv4 form); the URL parser also lets empty labels and outer hyphens through.
bool is_plain_host(std::string_view host) {
  if (host.starts_with('[')) return host.ends_with(']');
  if (host.empty()) return false;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

platform::Result<void> check_origin_setting(std::string_view text) {
  auto url = platform::url::parse(text);
  if (!url) return platform::fail("it is not a URL");
  if (url->scheme() != "http" && url->scheme() != "https") return platform::fail("its scheme is not http or https");
  if (!url->username().empty() || !url->password().empty()) return platform::fail("it names a user");
  if (url->pathname() != "/" || url->query() || url->fragment())
    return platform::fail("it is not an origin followed by \"/\" alone");
  if (!is_plain_host(url->host())) return platform::fail("its host is not a plain name or address");
  // Equal to its own serialisation: lower case, no default port, nothing the parser would rewrite.
  if (url->href() != text)
    return platform::fail("it is not written as the URL parser writes it: " + std::string(url->href()));
  return {};
}

}  // namespace vorlix_lib
