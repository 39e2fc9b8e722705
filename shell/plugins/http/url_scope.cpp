#include "shell/plugins/http/url_scope.hpp"

#include "platform/url/url_pattern.hpp"

namespace shell::plugins::http {
namespace {

// An entry that is not an object with a "url" text, or whose pattern does not compile, matches nothing.
bool any_matches(const Json& entries, const platform::url::Url& url) {
  if (!entries.is_array()) return false;
  for (const auto& entry : entries) {
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) continue;
    auto pattern = platform::url::UrlPattern::compile(entry["url"].get<std::string>());
    if (pattern && pattern->test(url)) return true;
  }
  return false;
}

}  // namespace

bool scope_admits(const Json* scope, const platform::url::Url& url) {
  if (scope == nullptr || !scope->is_object()) return false;
  if (scope->contains("deny") && any_matches((*scope)["deny"], url)) return false;
  return scope->contains("allow") && any_matches((*scope)["allow"], url);
}

}  // namespace shell::plugins::http
