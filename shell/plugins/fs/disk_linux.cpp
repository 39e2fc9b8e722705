#include "shell/plugins/fs/disk.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace shell::plugins::fs {

namespace {

Lookup from_errno(int e) { return e == ENOENT || e == ENOTDIR ? Lookup::Missing : Lookup::Failed; }

}  // namespace

Canonical canonical(const std::string& path) {
  if (path.empty()) return {Lookup::Missing, {}};
  // The kernel resolves the whole path in one open; the descriptor's name under /proc is its canonical form.
  // realpath() would cost a readlink per component.
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return {from_errno(errno), {}};
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(link, buffer, sizeof buffer);
  ::close(fd);
  if (n > 0 && n < static_cast<ssize_t>(sizeof buffer) && buffer[0] == '/')
    return {Lookup::Found, std::string(buffer, n)};
  // No /proc: the C library's walk.
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    Canonical out{Lookup::Found, resolved};
    ::free(resolved);
    return out;
  }
  return {from_errno(errno), {}};
}

LinkTarget read_link(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {Lookup::Missing, {}};
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) return {Lookup::Failed, {}};
  return {Lookup::Found, std::string(buffer, n)};
}

}  // namespace shell::plugins::fs
