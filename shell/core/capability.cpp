/*
 * Answers whether a page may call a shell command, and which scope a plug-in has, from a compiled
 * PageCapability. An origin pattern is compiled once, and a literal form of scheme, host and port
 * is kept when that is enough to decide it. admits looks the command up, then tries each of its
 * grants. A grant must match the caller's kind (local or remote) and, for remote callers, its
 * origin pattern. Then a webview or window label glob must match.
 */
#include "shell/core/capability.hpp"

namespace shell {

namespace {

// True when the pattern holds none of the URL Pattern syntax characters, so its text can stand for
// itself in a plain string compare.
bool plain(std::string_view pattern) { return pattern.find_first_of("*?+(){}:\\") == std::string_view::npos; }

}  // namespace

Result<RemoteOriginPattern> compile_remote_pattern(std::string text) {
  using platform::url::Component;
  auto compiled = platform::url::UrlPattern::compile(text, std::nullopt, {.wildcard_empty_search_hash_path = true});
  if (!compiled) return fail(compiled.error());
  RemoteOriginPattern out{std::move(text), std::move(*compiled), std::nullopt};
  const auto& p = out.compiled;
  // A special URL's path always begins with "/", so "/*" and "/**" take every path of one.
  const auto& path = p.pattern(Component::pathname);
  const bool any_path = path == "*" || ((path == "/*" || path == "/**") &&
                                        platform::url::is_special_scheme(p.pattern(Component::protocol)));
  // Username, password, search and hash must all be "*" as well; otherwise literal stays empty and
  // test runs the full compiled pattern.
  const bool rest_wild = p.pattern(Component::username) == "*" && p.pattern(Component::password) == "*" && any_path &&
                         p.pattern(Component::search) == "*" && p.pattern(Component::hash) == "*";
  if (rest_wild && plain(p.pattern(Component::protocol)) && plain(p.pattern(Component::hostname)) &&
      plain(p.pattern(Component::port)))
    out.literal = RemoteOriginPattern::Literal{p.pattern(Component::protocol), p.pattern(Component::hostname),
                                               p.pattern(Component::port)};
  return out;
}

bool RemoteOriginPattern::test(const platform::url::Url& url) const {
  if (!literal) return compiled.test(url);
  // Fast path: scheme and host must equal the literal text exactly.
  if (url.scheme() != literal->scheme || url.host() != literal->host) return false;
  const auto port = url.port();
  // A URL with a port passes only if its decimal text equals the literal port, so port 8080 needs
  // "8080". A URL without a port passes only an empty literal port.
  return port ? literal->port == std::to_string(*port) : literal->port.empty();
}

// Example: pattern "a*c" against "abbc". "a" matches, the star records p=1 and resume=1, the first
// "b" fails against "c" so l retries at 2, then at 3, and "c" matches. The pattern ends with it,
// so the result is true. An empty pattern matches only an empty label.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative match with one backtrack point for the last "*".
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

const std::vector<std::string>& builtin_permission_manifests() {
  static const std::vector<std::string> names = {
      "autostart", "clipboard-manager", "core",      "core:app",     "core:event",   "core:image", "core:menu",
      "core:path", "core:resources",    "core:tray", "core:webview", "core:window",  "deep-link",  "dialog",
      "fs",        "global-shortcut",   "http",      "log",          "notification", "os",         "shell"};
  return names;
}

CapabilityAuthority::CapabilityAuthority(PageCapability capability, std::vector<std::string> manifests)
    : capability_(std::move(capability)), manifests_(std::move(manifests)) {}

namespace {

bool grant_admits(const CommandGrant& grant, std::string_view webview, std::string_view window,
                  const CallerOrigin& origin) {
  // The caller's kind must equal the grant's kind: a local grant never admits a remote page, and a
  // remote grant never admits a local one.
  if (origin.local() != (grant.applies_to.kind == GrantContext::Kind::Local)) return false;
  if (!origin.local()) {
    // A remote grant without an origin pattern, or a caller whose address did not parse, is
    // refused.
    if (!grant.applies_to.remote || !origin.parsed) return false;
    if (!grant.applies_to.remote->test(*origin.parsed)) return false;
  }
  // Either list may admit the call. A grant with no label patterns admits no one.
  for (const auto& p : grant.webview_patterns)
    if (label_matches(p, webview)) return true;
  for (const auto& p : grant.window_patterns)
    if (label_matches(p, window)) return true;
  return false;
}

}  // namespace

bool CapabilityAuthority::admits(std::string_view command, std::string_view webview, std::string_view window,
                                 const CallerOrigin& origin) const {
  // Any refusal entry for the command denies it outright, whatever the origin or labels, before
  // any grant is looked at.
  if (capability_.refused_commands.contains(command)) return false;
  auto it = capability_.granted_commands.find(command);
  if (it == capability_.granted_commands.end()) return false;
  for (const auto& grant : it->second)
    if (grant_admits(grant, webview, window, origin)) return true;
  return false;
}

const Json* CapabilityAuthority::plugin_scope(std::string_view plugin) const {
  auto it = capability_.plugin_scopes.find(plugin);
  // The pointer refers into this authority's capability and lives as long as the authority does.
  return it == capability_.plugin_scopes.end() ? nullptr : &it->second;
}

}  // namespace shell
