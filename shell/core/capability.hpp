#pragma once
// A page capability: which shell commands pages may call, from which origins and in which windows, and the
// scopes their plug-ins apply. Compiled once; read-only afterwards.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/url/url_pattern.hpp"
#include "shell/core/access.hpp"

namespace shell {

// An origin pattern as written, and compiled by the URL Pattern rules with an empty search, hash or path (or
// the path "/") taken as "*".
struct RemoteOriginPattern {
  std::string text;
  platform::url::UrlPattern compiled;
  // When protocol, host and port are plain text and every other part is "*", the pattern is decided by comparing
  // those three: the common case, and a few string compares instead of a pattern run on every call.
  struct Literal {
    std::string scheme, host, port;
  };
  std::optional<Literal> literal;

  bool test(const platform::url::Url& url) const;
};

struct GrantContext {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<RemoteOriginPattern> remote;  // for Remote
};

struct CommandGrant {
  std::optional<std::uint64_t> scope_ref;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  GrantContext applies_to;
};

struct CapabilityScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct PageCapability {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> granted_commands;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> refused_commands;
  std::map<std::uint64_t, CapabilityScope> command_scopes;
  std::map<std::string, Json, std::less<>> plugin_scopes;
  bool app_commands_checked = false;
};

Result<RemoteOriginPattern> compile_remote_pattern(std::string text);

// Glob match of a whole label, case-sensitive: "*" any run (also empty), "?" one character.
bool label_matches(std::string_view pattern, std::string_view label);

// The permission definitions the shell and its plug-ins bring, by name.
const std::vector<std::string>& builtin_permission_manifests();

class CapabilityAuthority final : public AccessAuthority {
 public:
  CapabilityAuthority(PageCapability capability, std::vector<std::string> manifests);

  bool admits(std::string_view command, std::string_view webview, std::string_view window,
              const CallerOrigin& origin) const override;
  bool app_commands_checked() const override { return capability_.app_commands_checked; }
  const Json* plugin_scope(std::string_view plugin) const override;

  const PageCapability& capability() const { return capability_; }
  const std::vector<std::string>& manifests() const { return manifests_; }

 private:
  PageCapability capability_;
  std::vector<std::string> manifests_;
};

}  // namespace shell
