#include "shell/core/access.hpp"

#include <fmt/format.h>

#include "platform/url/url.hpp"

namespace shell {

CallerOrigin classify_caller(std::string_view page_url, const platform::url::Url* frontend, bool shell_served) {
  CallerOrigin out{CallerOrigin::Kind::Remote, std::string(page_url)};
  auto parsed = platform::url::parse(page_url);
  if (!parsed) return out;
  const auto& page = out.parsed.emplace(std::move(*parsed));
  const auto scheme = page.scheme();
  const bool web = scheme == "http" || scheme == "https";
  // The local-protocol host counts only for a page the shell served itself: from the network, whoever answers
  // the name would get the application's rights.
  if (web && page.host() == kLocalHost && shell_served) {
    out.kind = CallerOrigin::Kind::Local;
  } else if (frontend && page.scheme() == frontend->scheme() && page.host() == frontend->host() &&
             page.port_or_default() == frontend->port_or_default()) {
    out.kind = CallerOrigin::Kind::Local;
  }
  // Custom protocols under ".localhost" would count too; this shell registers none.
  return out;
}

std::optional<std::string> check_access(const AccessAuthority& authority, std::string_view command,
                                        std::string_view webview, std::string_view window, const CallerOrigin& origin) {
  if (command == kChannelFetchCommand) return std::nullopt;
  const bool shell_command = command.starts_with("plugin:");
  const bool required = shell_command || !origin.local() || authority.app_commands_checked();
  if (!required) return std::nullopt;
  if (authority.admits(command, webview, window, origin)) return std::nullopt;
  return fmt::format("Command {} not allowed by ACL", command);
}

}  // namespace shell
