#pragma once
// Who may call what: the caller's class, and the authority that decides on every call.
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/config.hpp"
#include "shell/core/invoke.hpp"

namespace platform::url {
class Url;
}

namespace shell {

// The host under which the shell would serve application-local pages.
inline constexpr std::string_view kLocalHost = "shell.localhost";
// The internal command through which a page collects a body sent to it over the channel; callable by every page.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__CHANNEL__|fetch";

class AccessAuthority {
 public:
  virtual ~AccessAuthority() = default;
  // Whether a grant of `command` admits the caller in this web view and window.
  virtual bool admits(std::string_view command, std::string_view webview, std::string_view window,
                      const CallerOrigin& origin) const = 0;
  // Whether the program's own commands are checked too (else only Remote callers are).
  virtual bool app_commands_checked() const = 0;
  // The scope that applies to every command of a plug-in, if any.
  virtual const Json* plugin_scope(std::string_view plugin) const = 0;
};

// Admits every shell command from the application's own pages, nothing from others.
class LocalPagesAuthority final : public AccessAuthority {
 public:
  bool admits(std::string_view, std::string_view, std::string_view, const CallerOrigin& origin) const override {
    return origin.local();
  }
  bool app_commands_checked() const override { return false; }
  const Json* plugin_scope(std::string_view) const override { return nullptr; }
};

// Classifies a page by its address: Local for the frontend's origin, and for the local-protocol host when the
// shell itself served the page (`shell_served`; this shell serves no such pages, and its backends never load
// that host from the network).
CallerOrigin classify_caller(std::string_view page_url, const platform::url::Url* frontend, bool shell_served = false);

// nullopt when the call may go on; otherwise the rejection text.
std::optional<std::string> check_access(const AccessAuthority& authority, std::string_view command,
                                        std::string_view webview, std::string_view window, const CallerOrigin& origin);

}  // namespace shell
