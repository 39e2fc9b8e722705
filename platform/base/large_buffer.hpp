#pragma once
// The one page-fault policy for large buffers that are about to be written.
#include <cstddef>
#include <cstdint>
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace platform {

// Fresh pages are the dearest part of filling a large buffer where page faults are slow (virtual machines): on
// this kind of guest, filling 64 MiB took 0.6-1.1 s faulting page by page, still 0.6-0.7 s with every small page
// mapped in one call first (each first touch still pays), but 30-70 ms in huge pages mapped in one call, also when
// the last buffer was freed seconds before. So the 2 MiB-aligned middle of the range asks for huge pages (where
// the system leaves them to the program, THP "madvise") and then the whole range is mapped in one call. Only pages
// wholly inside [data, data + size) are named, so memory around it is untouched; a kernel without the calls just
// faults as before. Name only what will be written: every page named is memory taken at once.
inline void map_for_writing(void* data, std::size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  const auto huge_first = (begin + huge - 1) & ~(huge - 1);
  const auto huge_last = (begin + size) & ~(huge - 1);
  if (huge_last > huge_first) madvise(reinterpret_cast<void*>(huge_first), huge_last - huge_first, MADV_HUGEPAGE);
#endif
  const auto first = (begin + page - 1) & ~(page - 1);
  const auto last = (begin + size) & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace platform
