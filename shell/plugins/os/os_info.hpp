#pragma once
// What the "os" plug-in answers, as pure functions of what the system says.
#include <optional>
#include <string>
#include <string_view>

namespace shell::plugins::os {

// The value of `key` in an os-release text (quotes and shell escapes removed); nothing when absent.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

// A POSIX locale name ("de_DE.UTF-8@euro", "pt_BR", "sr_RS@latin") as a BCP 47 tag ("de-DE", "pt-BR",
// "sr-Latn-RS"); nothing for "C", "POSIX", empty or malformed names.
std::optional<std::string> bcp47_from_posix(std::string_view locale);

// The first locale of LC_ALL, LC_MESSAGES and LANG that is set and not empty, as the C library chooses it.
std::string posix_locale_from_environment();

}  // namespace shell::plugins::os
