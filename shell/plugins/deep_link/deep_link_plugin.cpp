/*
 * initialize reads the configured schemes and then checks the start-up arguments once.
 * handle_cli_arguments stores a matching URL, under the mutex, as the current link and emits it as
 * a one-element JSON array. The "get_current" command answers with that list, or with null before
 * any link has arrived.
 */
#include "shell/plugins/deep_link/deep_link_plugin.hpp"

#include "platform/json/json_text.hpp"
#include "platform/url/url.hpp"

namespace shell::plugins {

Result<void> DeepLinkPlugin::initialize(const AppHandle& app, const Json* settings) {
  // A level that is absent or of the wrong type is skipped without error, as is any scheme that is
  // not a string; with no schemes, no link is ever accepted.
  if (settings && settings->is_object()) {
    auto desktop = settings->find("desktop");
    if (desktop != settings->end() && desktop->is_object()) {
      auto schemes = desktop->find("schemes");
      if (schemes != desktop->end() && schemes->is_array())
        for (const auto& s : *schemes)
          if (s.is_string()) schemes_.push_back(s.get<std::string>());
    }
  }
  handle_cli_arguments(app, app.args());
  return {};
}

void DeepLinkPlugin::handle_cli_arguments(const AppHandle& app, const std::vector<std::string>& args) {
  if (args.size() != 2) return;
  auto url = platform::url::parse(args[1]);
  if (!url) return;
  bool configured = false;
  // Each configured scheme is compared exactly with the parsed URL's scheme.
  for (const auto& s : schemes_) configured = configured || url->scheme() == s;
  if (!configured) return;
  std::vector<std::string> links{std::string(url->href())};
  {
    std::lock_guard lock(mutex_);
    // Replaces any earlier link, so current holds at most one link.
    current_ = links;
  }
  (void)app.emit("deep-link://new-url", "[" + platform::json::quote(links.front()) + "]");
}

std::optional<std::vector<std::string>> DeepLinkPlugin::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

bool DeepLinkPlugin::invoke(std::string_view command, Invoke& call) {
  if (command != "get_current") return false;
  auto links = current();
  if (!links) {
    call.resolve_null();
    return true;
  }
  std::string json = "[";
  for (std::size_t i = 0; i < links->size(); ++i) {
    if (i) json += ',';
    platform::json::append_string(json, (*links)[i]);
  }
  json += ']';
  call.resolve_json(std::move(json));
  return true;
}

}  // namespace shell::plugins
