/*
 * Parses a version text into a SemVer by peeling parts off from the right: build metadata after
 * the first '+', then a pre-release after the first '-' of what is left, then three dot-separated
 * numbers. Because each step narrows `rest`, the number parsing never sees the suffixes. For
 * example, "1.0.0-rc-1+b" gives build "b" and pre-release "rc-1".
 */
#include <charconv>

#include "shell/core/config.hpp"
#include "shell/core/result.hpp"

namespace shell {

// major.minor.patch[-pre][+build], numbers without leading zeros.
Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (v.build.empty()) return fail("empty build metadata");
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (v.pre.empty()) return fail("empty pre-release");
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto end = i < 2 ? rest.find('.') : rest.size();
    if (end == std::string_view::npos) return fail("unexpected end of input while parsing version");
    const auto number = rest.substr(0, end);
    // A lone "0" passes; "01" is refused.
    if (number.empty() || (number.size() > 1 && number[0] == '0')) return fail("invalid version number");
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    if (ec != std::errc() || ptr != number.data() + number.size()) return fail("invalid version number");
    rest.remove_prefix(i < 2 ? end + 1 : end);
  }
  return v;
}

}  // namespace shell
