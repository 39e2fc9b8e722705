/*
 * Finds the user's folders on a freedesktop-style system. Base numbers the PathResolver knows go
 * to it; the others map either to XDG base-directory variables with home-relative defaults or to
 * xdg-user-dirs entries read from user-dirs.dirs. An environment value counts only when it starts
 * with '/'.
 */
#include "shell/core/user_dirs.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace shell {
namespace fs = std::filesystem;
namespace {

Result<fs::path> env_path(const char* name, std::optional<fs::path> fallback = std::nullopt) {
  // An unset, empty or relative value is treated as absent.
  if (const char* v = std::getenv(name); v && *v == '/') return fs::path(v);
  if (fallback) return *fallback;
  return fail(fmt::format("{} is not set", name));
}

Result<fs::path> home() { return env_path("HOME"); }

Result<fs::path> under_home(const char* variable, const char* relative) {
  auto h = home();
  if (!h) return h;
  return env_path(variable, *h / relative);
}

// A folder of xdg-user-dirs, from $XDG_CONFIG_HOME/user-dirs.dirs.
Result<fs::path> user_dir(std::string_view key, std::optional<std::string_view> fallback = std::nullopt) {
  auto h = home();
  if (!h) return h;
  auto config = env_path("XDG_CONFIG_HOME", *h / ".config");
  // A missing file reads as empty text, so the lookup finds nothing and the fallback or the error
  // follows.
  std::ifstream in(*config / "user-dirs.dirs");
  std::ostringstream text;
  text << in.rdbuf();
  if (auto found = user_dir_entry(text.str(), key, *h)) return *found;
  if (fallback) return *h / *fallback;
  return fail(fmt::format("the folder {} is not set up for this user", key));
}

}  // namespace

std::optional<fs::path> user_dir_entry(std::string_view file_text, std::string_view key, const fs::path& home) {
  std::optional<fs::path> found;
  std::istringstream lines{std::string(file_text)};
  for (std::string line; std::getline(lines, line);) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    // The key must be followed directly by '=', so "XDG_MUSIC_DIR_X=" and "XDG_MUSIC_DIR =" do not
    // match.
    if (!l.starts_with(key) || l.substr(key.size(), 1) != "=") continue;
    l.remove_prefix(key.size() + 1);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.remove_suffix(1);
    if (l.size() < 2 || l.front() != '"' || l.back() != '"') continue;
    std::string value;
    for (std::size_t i = 1; i + 1 < l.size(); ++i) {
      // A backslash makes the next character literal, unless that next character is the closing
      // quote.
      if (l[i] == '\\' && i + 2 < l.size()) ++i;
      value += l[i];
    }
    // Example: "$HOME/Music" gives rest "Music" and so home/Music; "$HOME" alone gives home
    // itself; "$HOMEX" matches neither branch and is skipped, keeping any earlier match.
    if (value == "$HOME" || value.starts_with("$HOME/")) {
      std::string rest = value.substr(5);
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      found = rest.empty() ? home : home / rest;
    } else if (!value.empty() && value.front() == '/') {
      found = fs::path(value);
    }
  }
  return found;
}

Result<fs::path> resolve_base_directory(std::uint64_t number, const PathResolver& resolver) {
  if (auto base = PathResolver::base_from_number(number)) return resolver.base_dir(*base);
  switch (number) {
    case 1: return user_dir("XDG_MUSIC_DIR");
    case 2: return under_home("XDG_CACHE_HOME", ".cache");
    case 3: return under_home("XDG_CONFIG_HOME", ".config");
    // Numbers 4 and 5 both give the data folder.
    case 4:
    case 5: return under_home("XDG_DATA_HOME", ".local/share");
    case 6: return user_dir("XDG_DOCUMENTS_DIR");
    case 7: return user_dir("XDG_DOWNLOAD_DIR");
    case 8: return user_dir("XDG_PICTURES_DIR");
    case 9: return user_dir("XDG_PUBLICSHARE_DIR");
    case 10: return user_dir("XDG_VIDEOS_DIR");
    case 12: return env_path("TMPDIR", fs::path("/tmp"));
    case 18: return user_dir("XDG_DESKTOP_DIR", "Desktop");
    case 21: return home();
    case 22: return env_path("XDG_RUNTIME_DIR");
    case 23: return user_dir("XDG_TEMPLATES_DIR");
    default: return fail(fmt::format("unknown base directory: {}", number));
  }
}

}  // namespace shell
