#include "platform/files/replace.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "platform/files/files.hpp"

namespace platform::files {
namespace {

namespace stdfs = std::filesystem;

Result<void> os_fail(int code) { return fail(os_error_text(code)); }

// The file a chain of links ends at, with what lstat said of it (nothing when it does not exist yet: it will be
// created); the path itself when it is no link. A chain too long is the system's own ELOOP.
struct LinkEnd {
  stdfs::path path;
  std::optional<struct stat> st;
};

Result<LinkEnd> follow_links(stdfs::path path) {
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return LinkEnd{std::move(path), std::nullopt};
      return fail(os_error_text(errno));
    }
    if (!S_ISLNK(st.st_mode)) return LinkEnd{std::move(path), st};
    if (hops == 40) return fail(os_error_text(ELOOP));
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return fail(os_error_text(errno));
    target.resize(static_cast<std::size_t>(n));
    stdfs::path next(target);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
}

// Closes on every path; close() is called once only, whatever it answers.
struct OwnedFd {
  int fd = -1;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  Result<void> close_checked() {
    const int f = fd;
    fd = -1;
    if (::close(f) != 0 && errno != EINTR) return os_fail(errno);
    return {};
  }
};

// A name no other file has yet, beside the target: ".<name>.<random>.tmp", the name cut so that the whole stays
// within the system's 255 bytes.
std::string temp_name(const stdfs::path& target) {
  std::uint64_t r = 0;
  if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r ^= static_cast<std::uint64_t>(::getpid()) << 20;
  static const char kHex[] = "0123456789abcdef";
  std::string suffix;
  for (int i = 0; i < 12; ++i, r >>= 4) suffix += kHex[r & 15];
  return "." + target.filename().string().substr(0, 200) + "." + suffix + ".tmp";
}

Result<void> write_in_place(const stdfs::path& path, std::span<const std::uint8_t> data) {
  OwnedFd f{::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
  if (f.fd < 0) return os_fail(errno);
  if (auto written = write_all(f.fd, data); !written) return written;
  return f.close_checked();
}

}  // namespace

Result<void> replace_file(const stdfs::path& path, std::span<const std::uint8_t> data) {
  auto end = follow_links(path);
  if (!end) return fail(std::move(end.error()));
  const stdfs::path* target = &end->path;
  const std::optional<struct stat>& old = end->st;
  if (old && !S_ISREG(old->st_mode)) return write_in_place(*target, data);

  const stdfs::path folder = target->has_parent_path() ? target->parent_path() : stdfs::path(".");
  // Where the filesystem has unnamed files, the new content gets a name only once it is whole and on the disk, so
  // a save cut short leaves nothing behind. Naming one goes through /proc.
  static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
  // 0666 so that the umask applies to a new file as to any other the program creates.
  OwnedFd f{proc ? ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666) : -1};
  const bool unnamed = f.fd >= 0;
  stdfs::path temp;
  auto fresh_name = [&](auto&& make) -> Result<void> {
    for (int attempt = 0;; ++attempt) {
      temp = folder / temp_name(*target);
      if (make()) return {};
      const int code = errno;
      temp.clear();
      if (code != EEXIST || attempt == 16) return os_fail(code);
    }
  };
  if (!unnamed) {
    auto named = fresh_name([&] {
      f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      return f.fd >= 0;
    });
    if (!named) return named;
  }
  auto discard = [&](Result<void> failure) {
    if (!temp.empty()) ::unlink(temp.c_str());
    return failure;
  };
  if (old) {
    // Owner and group only where the process may keep them; the permission bits always.
    if (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) (void)::fchown(f.fd, old->st_uid, old->st_gid);
    if (::fchmod(f.fd, old->st_mode & 07777) != 0) return discard(os_fail(errno));
  }
  if (auto written = write_all(f.fd, data); !written) return discard(std::move(written));
  if (::fsync(f.fd) != 0) return discard(os_fail(errno));
  if (unnamed) {
    const std::string self = "/proc/self/fd/" + std::to_string(f.fd);
    auto named =
        fresh_name([&] { return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0; });
    if (!named) return named;
  }
  if (auto closed = f.close_checked(); !closed) return discard(std::move(closed));
  if (::rename(temp.c_str(), target->c_str()) != 0) return discard(os_fail(errno));
  // The new name itself reaches the disk with its folder; the content is safe already, so this is best effort.
  if (OwnedFd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; dir.fd >= 0) (void)::fsync(dir.fd);
  return {};
}

}  // namespace platform::files
