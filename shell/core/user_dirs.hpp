#pragma once
// The folders that a page may ask for by number ("baseDir" of the fs commands, "directory" of
// plugin:path|resolve_directory): the application folders 13 to 17 and the user's folders of the XDG base
// directories and of xdg-user-dirs (docs/path.md).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/path.hpp"
#include "shell/core/result.hpp"

namespace shell {

// The value of `key` ("XDG_DOCUMENTS_DIR") in the text of a user-dirs.dirs file: "$HOME/…" or an absolute
// path in double quotes, the last assignment winning; nothing when it is missing or malformed.
std::optional<std::filesystem::path> user_dir_entry(std::string_view file_text, std::string_view key,
                                                    const std::filesystem::path& home);

// The folder of base number `number`, or the refusal text.
Result<std::filesystem::path> resolve_base_directory(std::uint64_t number, const PathResolver& resolver);

}  // namespace shell
