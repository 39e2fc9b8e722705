#pragma once
// Paths as text, for the scope check: splitting into components, rebuilding, addresses turned into paths. Pure
// functions of their input, so the Windows forms can be exercised anywhere.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "shell/plugins/fs/glob.hpp"

namespace platform::url {
class Url;
}

namespace shell::plugins::fs {

enum class PathStyle : std::uint8_t { Posix, Windows };

inline constexpr PathStyle kNativeStyle =
    kNativeSeparators == Separators::SlashAndBackslash ? PathStyle::Windows : PathStyle::Posix;

inline Separators separators_of(PathStyle style) {
  return style == PathStyle::Windows ? Separators::SlashAndBackslash : Separators::SlashOnly;
}
inline char separator_of(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }

// A path's root ("/"; on Windows "C:\", "C:", "\", "\\server\share\" or "\\?\C:\", always ending in "\" unless
// drive-relative) and its components. Empty and "." components are dropped; ".." is kept.
struct SplitPath {
  std::string root;
  std::vector<std::string> components;
};

SplitPath split_path(std::string_view text, PathStyle style);
// root + components with the style's separator between them ("/a/b", "C:\a\b").
std::string join_path(const SplitPath& path, PathStyle style);
std::string join_path(std::string_view root, const std::vector<std::string>& components, std::size_t count,
                      PathStyle style);

// Whether a component of `text` is ".."; "/" and "\" both separate here, whatever the system.
bool has_parent_component(std::string_view text);

// "\\?\C:\x" gives "C:\x"; anything that is not the verbatim prefix followed by a drive gives nothing.
std::optional<std::string> strip_verbatim_drive(std::string_view text);

// Whether a text of a page's "path" argument is an address rather than a path: it parses as a URL whose scheme
// has more than one letter ("C:\x" is a drive); gives the parsed address.
std::optional<platform::url::Url> as_address(std::string_view text);

// The path a "file:" address names. Without a host or with "localhost": the local path of its segments, which on
// Windows must begin with a drive; with another host a network-share path ("\\host\share\…") on Windows and
// nothing elsewhere. Percent-escapes are decoded; a segment that decodes to a separator or NUL names no file.
// Other addresses name no file. Fails with "URL is not a valid path".
platform::Result<std::string> address_to_path(const platform::url::Url& url, PathStyle style);

}  // namespace shell::plugins::fs
