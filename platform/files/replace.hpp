#pragma once
// Saving a whole file so that a failed save never costs the old content.
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/base/result.hpp"

namespace platform::files {

// Writes `data` as the whole new content of `path`. The bytes go to a fresh file in the same folder (unnamed until it
// is whole, where the filesystem has unnamed files, so a process killed meanwhile leaves nothing), which is flushed to
// the disk and closed (every result checked) before it is renamed over the target, so the target holds either its old
// content or all of the new; the folder is synced after the rename, so the new name lasts too. A symbolic link is
// followed to the file it names, which is replaced while the link stays; an existing file's permission bits (and its
// owner and group, where this process may set them) are kept, a new file gets 0666 less the umask. A target that exists
// but is no regular file (a device, a FIFO) cannot be renamed over and is written in place. Fails with the system's "…
// (os error N)" or "failed to write whole buffer"; on failure the target is untouched and the fresh file is gone.
Result<void> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> data);

}  // namespace platform::files
