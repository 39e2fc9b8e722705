#pragma once
// Replacing a file's content in one step, so that a reader or a crash sees either the old or the new content.
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/base/result.hpp"

namespace platform::files {

// Writes `data` to a new file in the same folder, syncs it to disk and renames it over `path`. The folder is not
// synced: after a power loss the name may still lead to the old content, never to a torn one. On failure the
// temporary file is removed and `path` is untouched; the error is the system's text.
Result<void> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> data);

}  // namespace platform::files
