#include "platform/files/replace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "platform/files/files.hpp"

namespace platform::files {
namespace {

// A name no other writer picks: the target's name, a random suffix, hidden by a leading full stop.
std::filesystem::path temporary_beside(const std::filesystem::path& path, std::uint64_t salt) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  for (int i = 0; i < 10; ++i, salt /= 36) suffix += kDigits[salt % 36];
  return path.parent_path() / ("." + path.filename().string() + "." + suffix + ".tmp");
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  std::random_device entropy;
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = temporary_beside(path, (std::uint64_t{entropy()} << 32) ^ entropy());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return fail(os_error_text(errno));
  }
  if (fd < 0) return fail(os_error_text(EEXIST));

  auto written = write_all(fd, data);
  if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
  if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(os_error_text(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  return {};
}

}  // namespace platform::files
