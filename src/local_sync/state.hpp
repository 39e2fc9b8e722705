#pragma once
// The managed states of the sync host and the sync client.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/core/async_lock.hpp"
#include "shell/core/oneshot.hpp"
#include "src/local_sync/timings.hpp"

namespace vorlix_lib::local_sync {

inline constexpr std::uint32_t MAX_FAILED_ATTEMPTS = 3;
// The answer of the host's commands while the program has not registered its state.
inline constexpr std::string_view kServerStateMissing = "LocalSyncServerState nicht gefunden";

// The page's answer to one client frame: reply bytes, or the text of a failed attempt.
struct PageReply {
  std::variant<std::vector<std::uint8_t>, std::string> value;
};

using ShutdownSignal = std::monostate;

using PendingReplySlot = shell::AsyncLock<std::optional<shell::OneshotSender<PageReply>>>::Guard;

struct LocalSyncServerState {
  shell::AsyncLock<std::optional<shell::OneshotSender<PageReply>>> pending_reply;
  shell::AsyncLock<std::optional<shell::OneshotSender<ShutdownSignal>>> shutdown_tx;
  std::atomic<std::uint32_t> failed_attempts{0};
  std::atomic<bool> running{false};

  // `running` belongs to the host task started last: a task ended by a restart leaves the flag to its successor.
  std::mutex host_mutex;
  std::uint64_t current_host = 0;  // guarded by host_mutex

  SyncTimings timings;
};

struct LocalSyncClientState {
  LocalSyncClientState();
  ~LocalSyncClientState();

  struct Connection;  // the kept TCP connection
  shell::AsyncLock<std::unique_ptr<Connection>> connection;

  SyncTimings timings;
};

}  // namespace vorlix_lib::local_sync
