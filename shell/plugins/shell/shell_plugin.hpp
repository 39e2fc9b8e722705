#pragma once
#include <memory>
#include <string_view>

#include "shell/core/app.hpp"

namespace shell::plugins {

// The built-in rule for addresses that pages may hand to the system, as the regular expression
// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ with a Unicode \w (letters, digits, the underscore), tested on
// the whole text as sent, case-sensitively.
bool open_rule_admits(std::string_view address);

// "shell": opens admitted addresses with the system's default handler ("open": true selects the built-in rule)
// and puts a script into every page that turns clicks on new-window links into that operation.
std::unique_ptr<Plugin> shell_plugin();

}  // namespace shell::plugins
