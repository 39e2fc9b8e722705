/*
 * Implements the "shell" plugin's one page command, "open", which passes an address to the
 * backend's external opener. It does so only when initialize found "open": true in the settings
 * and open_rule_admits accepts the address. Otherwise the call is rejected with a message quoting
 * kRule. The plugin also injects kLinkScript into pages, so clicks on target="_blank" links with
 * http(s), mailto or tel addresses arrive through this same command and face the same checks.
 * open_rule_admits reproduces kRule with prefix tests and code-point checks rather than a
 * regular-expression engine.
 */
#include "shell/plugins/shell/shell_plugin.hpp"

#include <glib.h>

#include <fmt/format.h>

#include "platform/text/utf16.hpp"
#include "shell/core/args.hpp"

namespace shell::plugins {
namespace {

// Used only as text in the rejection message; open_rule_admits carries the same rule by hand, so a
// change here must be made there too.
constexpr std::string_view kRule = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// The \w of kRule: the underscore, or any code point GLib classifies as alphabetic or as a digit.
bool word(char32_t c) { return c == U'_' || g_unichar_isalpha(c) || g_unichar_isdigit(c); }

// Clicks on links that open a new window go to the system's handler instead.
constexpr std::string_view kLinkScript = R"js((function () {
  function install() {
    document.body.addEventListener("click", function (event) {
      var element = event.target;
      while (element && !(element.tagName && element.tagName.toLowerCase() === "a")) element = element.parentElement;
      if (!element) return;
      var address = element.href;
      if (!address || !/^(https?:\/\/|mailto:|tel:)/.test(address) || element.target !== "_blank") return;
      event.preventDefault();
      window.__SHELL__.invoke("plugin:shell|open", { path: address });
    });
  }
  if (document.readyState === "interactive" || document.readyState === "complete") install();
  else document.addEventListener("DOMContentLoaded", install);
})();)js";

class ShellPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }

  Result<void> initialize(const AppHandle&, const Json* settings) override {
    // Stays false when settings are null, not an object, lack "open", or set it false, so by
    // default every address is refused.
    open_ = settings && settings->is_object() && settings->value("open", false) == true;
    return {};
  }

  std::vector<std::string> page_scripts() const override { return {std::string(kLinkScript)}; }

  // Any command other than "open" returns false; every path past that check returns true after the
  // call has been answered or handed to `rejected`.
  bool invoke(std::string_view command, Invoke& call) override {
    if (command != "open") return false;
    auto path = call.args().text("path");
    if (rejected(call, path)) return true;
    // The enable flag is checked before the address, so a disabled plugin refuses every address
    // with the same message.
    if (!open_ || !open_rule_admits(*path)) {
      call.reject(
          fmt::format("Scoped shell IO error: the address `{}` is not allowed by the open rule {}", *path, kRule));
      return true;
    }
    // A failure from the backend's opener reaches the page as the rejection text; success resolves
    // with null.
    auto opened = call.app().backend().open_external(*path);
    opened ? call.resolve_null() : call.reject(opened.error());
    return true;
  }

 private:
  bool open_ = false;
};

}  // namespace

bool open_rule_admits(std::string_view address) {
  std::string_view rest;
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (address.starts_with(prefix)) {
      rest = address.substr(prefix.size());
      break;
    }
  if (rest.empty()) return false;
  // \w+ takes at least one word character and .+ one more character of any kind but a line feed; a line feed
  // right after the first one can be taken by neither, so it decides.
  std::size_t pos = 0;
  // next_code_point reads the code point at pos and moves pos past it; that code point must be a
  // word character.
  if (!word(platform::text::next_code_point(rest, pos))) return false;
  // Traced: "mailto:a" gives rest "a", and nothing follows the word character, so the result is
  // false. "mailto:ab" is true, and "tel:1\n2" is false.
  return pos < rest.size() && platform::text::next_code_point(rest, pos) != U'\n';
}

std::unique_ptr<Plugin> shell_plugin() { return std::make_unique<ShellPlugin>(); }

}  // namespace shell::plugins
