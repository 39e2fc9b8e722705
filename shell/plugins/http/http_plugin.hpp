#pragma once
// "http": a page's HTTP client in native code (docs/http.md). fetch prepares a request and answers its resource
// id; fetch_send sends it and answers the response head with the id of its body; fetch_read_body answers the
// body; fetch_cancel and fetch_cancel_body drop a request or a body. Every address, redirects included, must pass
// the plug-in's scope in the page capability (url_scope.hpp): without one, no address does.
#include <memory>

#include "shell/core/app.hpp"

namespace shell::plugins {

std::unique_ptr<Plugin> http_plugin();

}  // namespace shell::plugins
