#pragma once
// The one page-fault policy for large buffers that are about to be written.
#include <cstddef>
#include <cstdint>
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace platform {

// Fresh pages are the dearest part of filling a large buffer where page faults are slow (virtual machines): one
// call that maps a whole range is cheaper than a fault per page. Only pages wholly inside [data, data + size) are
// named, so memory around it is untouched; a kernel without the call just faults as before. No huge pages: where
// the host takes back the memory a process frees, a call a few seconds after the last pays more for fresh 2 MiB
// pages than for small ones. Name only what will be written: every page named is memory taken at once.
inline void map_for_writing(void* data, std::size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace platform
