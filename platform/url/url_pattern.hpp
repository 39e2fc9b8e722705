#pragma once
// URL patterns after the WHATWG URL Pattern standard: a pattern string (constructor-string form, with an
// optional base URL) or a component dictionary is compiled once into eight component matchers, then tested
// against URLs. Components without regexp groups are matched by a small backtracking matcher over the part
// list; components with regexp groups fall back to std::regex (ECMAScript).
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/url/url.hpp"

namespace platform::url {

enum class Component : std::uint8_t { protocol, username, password, hostname, port, pathname, search, hash };
inline constexpr std::size_t component_count = 8;

// A component dictionary (URLPatternInit); nullopt members are absent.
struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash, base_url;

  std::optional<std::string>& operator[](Component c);
  const std::optional<std::string>& operator[](Component c) const;
};

struct CompileOptions {
  // When compiling: a missing or empty search becomes "*", a missing or empty hash becomes "*", and a missing or
  // empty path, or the path "/", becomes "*".
  bool wildcard_empty_search_hash_path = false;
};

struct ComponentMatch {
  std::string input;
  // Group names in pattern order with the captured text; nullopt for a group that did not take part.
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
  std::array<ComponentMatch, component_count> components;
  const ComponentMatch& operator[](Component c) const { return components[static_cast<std::size_t>(c)]; }
};

namespace detail {
struct CompiledPattern;
}

class UrlPattern {
 public:
  // The constructor-string form; without base_url the pattern must name a protocol.
  static Result<UrlPattern> compile(std::string_view pattern, std::optional<std::string_view> base_url = std::nullopt,
                                    CompileOptions options = {});
  static Result<UrlPattern> compile(UrlPatternInit init, CompileOptions options = {});

  // A test that fails with an error (an input that does not parse, for instance) counts as no match.
  bool test(const Url& url) const;
  bool test(std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
  bool test(const UrlPatternInit& input) const;

  std::optional<UrlPatternResult> exec(const Url& url) const;
  std::optional<UrlPatternResult> exec(std::string_view input,
                                       std::optional<std::string_view> base_url = std::nullopt) const;
  std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;

  // The normalized pattern string of one component.
  const std::string& pattern(Component c) const;
  bool has_regexp_groups() const;

 private:
  UrlPattern() = default;
  using Values = std::array<std::string_view, component_count>;
  bool matches(const Values& values) const;
  std::optional<UrlPatternResult> match_with_groups(const Values& values) const;

  // Shared so that copies of a compiled pattern stay cheap; immutable after compiling.
  std::shared_ptr<const detail::CompiledPattern> compiled_;
};

// The components of a URL as a pattern matches them (scheme, username, ..., fragment without '#').
std::array<std::string_view, component_count> pattern_inputs(const Url& url);

}  // namespace platform::url
