// parse() on arbitrary bytes, alone and against a base (the bytes before the first NUL). Beyond sanitizer
// findings it checks that the fast path agrees with the state machine, that the component views lie in order
// inside the href, and that parsing the href again gives the same href.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/url/host.hpp"
#include "platform/url/url.hpp"

namespace {

void check(const platform::url::Url& url) {
  std::string_view href = url.href();
  const char* begin = href.data();
  const char* end = begin + href.size();
  const char* last = begin;
  for (std::string_view part :
       {url.scheme(), url.username(), url.password(), url.host(), url.pathname(), url.search(), url.hash()}) {
    if (part.empty()) continue;
    if (part.data() < last || part.data() + part.size() > end) std::abort();
    last = part.data();
  }
  auto again = platform::url::parse(href);
  if (!again || again->href() != href) std::abort();
  (void)url.origin();
  (void)url.host_with_port();
}

void parse_both(std::string_view input, const platform::url::Url* base) {
  auto fast = platform::url::parse(input, base);
  auto slow = platform::url::detail::parse_without_fast_path(input, base);
  if (fast.has_value() != slow.has_value()) std::abort();
  if (!fast) return;
  if (fast->href() != slow->href()) std::abort();
  check(*fast);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  parse_both(bytes, nullptr);
  std::size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) {
    auto base = platform::url::parse(bytes.substr(0, nul));
    if (base) parse_both(bytes.substr(nul + 1), &*base);
  }
  return 0;
}
