#pragma once
// The hand-over of one client frame to the page, and the page's two answers to it.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/core/app.hpp"
#include "src/local_sync/async.hpp"
#include "src/local_sync/frame.hpp"
#include "src/local_sync/state.hpp"
#include "src/local_sync/watchdog.hpp"

namespace vorlix_lib::local_sync {

struct Reply {
  std::vector<std::uint8_t> bytes;
  std::size_t sent = 0;  // the front of `bytes` already written where the answer arrived
  error_code send_error;  // that write's failure
};
struct PageError {
  std::string text;
};
struct NoAnswer {};
struct EmitFailed {
  std::string text;
};
using PageExchangeResult = std::variant<Reply, PageError, NoAnswer, EmitFailed>;

// Emits "local_sync://client_frame" and waits for the page's answer. A large body moves into the event as it is.
// With `reply_to`, a small reply is written to it at once on the thread the answer arrives on (as much as the
// socket takes without waiting); the rest, if any, is the caller's to write.
asio::awaitable<PageExchangeResult> exchange_frame_with_page(const shell::AppHandle& app, LocalSyncFrame frame,
                                                             bool stop_on_emit_failure, Watchdog& watchdog,
                                                             tcp::socket* reply_to = nullptr);

// The reply at once when the pending-reply lock is free (neither taking it nor the send waits); nothing, and
// `reply_frame` untouched, when it is held and the reply must wait for it.
std::optional<shell::Result<void>> try_local_sync_host_reply(const shell::AppHandle& app,
                                                             std::vector<std::uint8_t>& reply_frame);
asio::awaitable<shell::Result<void>> local_sync_host_reply(const shell::AppHandle& app,
                                                           std::vector<std::uint8_t> reply_frame);
asio::awaitable<shell::Result<std::uint32_t>> local_sync_host_fail(const shell::AppHandle& app, std::string reason);

}  // namespace vorlix_lib::local_sync
