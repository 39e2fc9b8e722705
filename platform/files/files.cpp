/*
 * Reads and writes whole files through POSIX descriptors and turns errno into text such as "No
 * such file or directory (os error 2)". Both readers open a descriptor held by Fd, which closes it
 * on every return, and hand it to read_open; write_file opens its file and passes the descriptor
 * to write_all. Both loops retry a call that fails with EINTR.
 */
#include "platform/files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/large_buffer.hpp"

namespace platform::files {

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r gives a pointer that may or may not be `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

namespace {

Result<std::vector<std::uint8_t>> read_open(Fd& f) {
  std::vector<std::uint8_t> out;
  struct stat st {};
  // One byte more than the file's size, so that the read that finds its end needs no growth.
  std::size_t expected = 8191;
  // When the file is not regular, or when fstat fails, expected stays 8191, so the buffer starts
  // at 8,192 bytes.
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode)) expected = static_cast<std::size_t>(st.st_size);
  out.reserve(expected + 1);
  map_for_writing(out.data(), out.capacity());
  out.resize(expected + 1);
  std::size_t size = 0;
  for (;;) {
    // The buffer doubles only once it is full. For a 100-byte file the buffer holds 101 bytes: the
    // first read fills 100 of them, and the second read returns 0 into the spare byte, so the
    // buffer never grows.
    if (size == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(f.fd, out.data() + size, out.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  // Cuts the size down to the bytes actually read.
  out.resize(size);
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(os_error_text(errno));
  return read_open(f);
}

// Opening without waiting: a FIFO would otherwise block until a writer comes.
Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // O_NONBLOCK is cleared once the file is known to be regular, so the reads in read_open run as
  // ordinary blocking reads.
  const int flags = ::fcntl(f.fd, F_GETFL);
  if (flags < 0 || ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(os_error_text(errno));
  return read_open(f);
}

Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data, WriteMode mode) {
  // Truncate empties an existing file, while Append writes after its end; the 0666 mode of a new
  // file is reduced by the process umask.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == WriteMode::Truncate ? O_TRUNC : O_APPEND);
  Fd f{::open(path.c_str(), flags, 0666)};
  if (f.fd < 0) return fail(os_error_text(errno));
  return write_all(f.fd, data);
}

Result<void> write_all(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // Without this check, a write that returns zero while bytes remain would make the loop spin
    // forever.
    if (n == 0) return fail("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace platform::files
