#pragma once
// POSIX path texts as the "path" feature answers them (docs/path.md): "/" is the only separator, nothing is looked
// up on disk, and the results are those a page developer knows from Node's path.posix.
#include <string>
#include <string_view>
#include <vector>

namespace shell::path_rules {

// "." and empty segments go, ".." takes the segment before it (never above "/"; kept at the front of a relative
// path); a trailing "/" stays; the empty path is ".".
std::string normalize(std::string_view path);
// The non-empty parts joined with "/" and normalized; nothing to join gives ".".
std::string join(const std::vector<std::string>& parts);
// From the last part back to the first absolute one, `cwd` in front when none is; normalized, without a
// trailing "/" (unless it is "/").
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
// Everything before the last segment: "/a/b/" → "/a", "a" → ".", "/" → "/".
std::string dirname(std::string_view path);
// The last segment, trailing "/" ignored; without `ext` when the segment ends in it and is longer.
std::string basename(std::string_view path, std::string_view ext = {});
// From the last "." of the last segment on, "" when it has none or starts with its only one: "a.tar.gz" →
// ".gz", ".profile" → "", "a." → ".".
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

}  // namespace shell::path_rules
