/*
 * Pure string helpers: reading one key from os-release text, turning a POSIX locale name into a
 * BCP 47 tag, and picking the locale from the environment in the order LC_ALL, LC_MESSAGES, LANG.
 */
#include "shell/plugins/os/os_info.hpp"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace shell::plugins::os {
namespace {

// Empty strings count as neither letters nor digits, which rejects empty language and region
// parts.
bool letters(std::string_view s) {
  for (char c : s)
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  return !s.empty();
}

bool digits(std::string_view s) {
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return !s.empty();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    std::string_view l = line;
    // The key must be followed directly by '=', so "ID" does not match "ID_LIKE=debian". Every
    // matching line is read, and the last one wins.
    if (!l.starts_with(key) || l.substr(key.size(), 1) != "=") continue;
    l.remove_prefix(key.size() + 1);
    std::string value;
    // Both double and single quotes are recognised; a value without a closing quote runs to the
    // end of the line.
    const char quote = !l.empty() && (l.front() == '"' || l.front() == '\'') ? l.front() : '\0';
    if (quote) l.remove_prefix(1);
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (quote && l[i] == quote) break;
      // A backslash takes the next character literally, except inside single quotes: NAME="a
      // \"b\"" gives a "b".
      if (quote != '\'' && l[i] == '\\' && i + 1 < l.size()) ++i;
      value += l[i];
    }
    found = std::move(value);
  }
  return found;
}

std::optional<std::string> bcp47_from_posix(std::string_view locale) {
  std::string_view modifier;
  // The modifier is cut first and the codeset next: "sr_RS.UTF-8@latin" leaves "sr_RS" with
  // modifier "latin", which gives "sr-Latn-RS".
  if (auto at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  if (auto dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
  if (locale == "C" || locale == "POSIX") return std::nullopt;
  std::string_view language = locale, region;
  if (auto bar = locale.find('_'); bar != std::string_view::npos) {
    language = locale.substr(0, bar);
    region = locale.substr(bar + 1);
  }
  if (language.size() < 2 || language.size() > 3 || !letters(language)) return std::nullopt;
  // A region must be two letters or three digits; for example, "es_419" gives "es-419".
  if (!region.empty() && !((region.size() == 2 && letters(region)) || (region.size() == 3 && digits(region))))
    return std::nullopt;
  std::string tag = lower(language);
  // The only modifiers that name a script; others ("euro") say nothing a tag holds.
  if (modifier == "latin") tag += "-Latn";
  else if (modifier == "cyrillic") tag += "-Cyrl";
  if (!region.empty()) tag += "-" + upper(region);
  return tag;
}

std::string posix_locale_from_environment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = std::getenv(name); v && *v) return v;
  // bcp47_from_posix turns this empty answer into nothing, because its language part is too short.
  return "";
}

}  // namespace shell::plugins::os
