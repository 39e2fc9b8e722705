#pragma once
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

// Asks for 2 MiB pages under a large buffer that is about to be filled. Where page faults are dear (virtual
// machines), taking 64 MiB a 4 KiB page at a time costs more than filling it; with transparent huge pages in
// "madvise" mode this is the way to get the large pages. Only whole 2 MiB pages inside the buffer are named,
// so memory around it is untouched; a hint that fails changes nothing.
inline void advise_huge_pages(void* data, std::size_t size) noexcept {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (size < 2 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// A copy of `bytes` in large pages: a plain copy of a large vector takes fresh memory 4 KiB at a time.
inline std::vector<std::uint8_t> copy_in_huge_pages(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  advise_huge_pages(out.data(), bytes.size());
  out.assign(bytes.begin(), bytes.end());
  return out;
}

}  // namespace platform
