#pragma once
// Whole-file reads and writes with the system's error texts: "No such file or directory (os error 2)".
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/base/result.hpp"

namespace platform::files {

std::string os_error_text(int code);

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);
// The same for a regular file only (links followed); anything else fails at once, without waiting on it.
Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path);

// Writes all of `data` to an open descriptor; stops at the first error.
Result<void> write_all(int fd, std::span<const std::uint8_t> data);

enum class WriteMode { Truncate, Append };
// Opens (creating when missing) and writes all of `data`; stops at the first error.
Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                        WriteMode mode = WriteMode::Truncate);

}  // namespace platform::files
