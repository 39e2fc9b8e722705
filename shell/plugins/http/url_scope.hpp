#pragma once
// Which addresses a page's HTTP requests may reach: the plug-in's scope in the page capability,
//   {"allow": [{"url": "<URL pattern>"}, …], "deny": [{"url": "<URL pattern>"}, …]}
// with URL patterns in the constructor-string form. An address passes when an allow entry matches it and no deny
// entry does. Without a scope, or with no allow entry, no address passes.
#include "platform/url/url.hpp"
#include "shell/core/config.hpp"

namespace shell::plugins::http {

bool scope_admits(const Json* scope, const platform::url::Url& url);

}  // namespace shell::plugins::http
