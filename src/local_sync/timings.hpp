#pragma once
// The sync time limits. The waiting code takes them through SyncTimings, so tests can run the same paths with
// milliseconds.
#include <chrono>
#include <cstddef>

namespace vorlix_lib::local_sync {

inline constexpr std::chrono::seconds TRANSFER_TIMEOUT{60};
inline constexpr std::chrono::seconds HEADER_READ_TIMEOUT{10};
inline constexpr std::chrono::seconds PAGE_REPLY_TIMEOUT{60};
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{5};
inline constexpr std::chrono::seconds PAIRING_WINDOW{120};
inline constexpr std::size_t READ_CHUNK_LEN = 8'192;

struct SyncTimings {
  std::chrono::milliseconds transfer = TRANSFER_TIMEOUT;
  std::chrono::milliseconds header_read = HEADER_READ_TIMEOUT;
  std::chrono::milliseconds page_reply = PAGE_REPLY_TIMEOUT;
  std::chrono::milliseconds connect = CONNECT_TIMEOUT;
  std::chrono::milliseconds pairing_window = PAIRING_WINDOW;
};

}  // namespace vorlix_lib::local_sync
