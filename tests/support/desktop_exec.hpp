/*
 * desktop_entry_value() finds a key's line and undoes the file's backslash escapes;
 * exec_arguments() then splits that value into arguments and folds "%%". Callers chain the two.
 */
#pragma once
// Reads a desktop entry's Exec key back into the program's arguments, as a desktop does: the file's string escapes
// first, then the quoting of the Exec rules, then "%%" as "%". Header-only, for tests.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Matches only "key=" at a line's start, with no spaces around '='; the first matching line wins.
// "\s" becomes a space, other escaped characters stand for themselves, and a trailing lone
// backslash is kept.
inline std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key) {
  const std::string prefix = std::string(key) + "=";
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.starts_with(prefix)) {
      std::string out;
      for (std::size_t i = prefix.size(); i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 == line.size()) {
          out += line[i];
          continue;
        }
        const char e = line[++i];
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 's' ? ' ' : e;
      }
      return out;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

// Runs of spaces separate arguments; inside double quotes a backslash keeps the next character,
// and an unclosed quote takes the rest. Example: "a b" x%%y gives ["a b", "x%y"].
inline std::vector<std::string> exec_arguments(std::string_view exec) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (exec[i] == '"') {
      for (++i; i < exec.size() && exec[i] != '"'; ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
        arg += exec[i];
      }
      ++i;
    } else {
      for (; i < exec.size() && exec[i] != ' '; ++i) arg += exec[i];
    }
    std::string unpercent;
    for (std::size_t k = 0; k < arg.size(); ++k) {
      unpercent += arg[k];
      if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
    }
    args.push_back(unpercent);
  }
  return args;
}

}  // namespace test_support
