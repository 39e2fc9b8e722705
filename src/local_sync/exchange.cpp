#include "src/local_sync/exchange.hpp"

#include <fmt/format.h>

#include "shell/bridge/byte_refs.hpp"
#include "shell/bridge/protocol.hpp"

namespace vorlix_lib::local_sync {
namespace {

// The frame's event value. A body the bridge would carry raw anyway goes beside the text as it is, so the page
// gets its bytes without a 3.5-fold text being written and searched again; the page sees the same value.
shell::PageValue event_value(LocalSyncFrame frame) {
  if (frame.body.size() < shell::bridge::kRawBytesMin) return shell::PageValue{frame.serialize(), {}};
  shell::PageValue value;
  value.json =
      "{\"frame_type\":" + std::to_string(frame.frame_type) + ",\"body\":" + shell::bridge::bytes_reference(0) + "}";
  value.bytes.push_back(std::move(frame.body));
  return value;
}

// Replies up to this size are written where the answer arrives (the page's thread); larger ones would hold it.
constexpr std::size_t kWrittenWhereAnswered = 64 * 1024;

struct SentAhead {
  std::size_t sent = 0;
  error_code error;
};

// Runs on the answering thread while the connection's coroutine waits for the answer and touches no socket.
std::move_only_function<void(shell::Result<PageReply>&)> write_where_answered(tcp::socket* socket, SentAhead& ahead) {
  if (!socket) return {};
  return [socket, &ahead](shell::Result<PageReply>& outcome) {
    if (!outcome) return;
    auto* bytes = std::get_if<std::vector<std::uint8_t>>(&outcome->value);
    if (!bytes || bytes->empty() || bytes->size() > kWrittenWhereAnswered) return;
    error_code ec;
    ahead.sent = socket->write_some(asio::buffer(bytes->data(), bytes->size()), ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again && ec != asio::error::interrupted)
      ahead.error = ec;
  };
}

}  // namespace

asio::awaitable<PageExchangeResult> exchange_frame_with_page(const shell::AppHandle& app, LocalSyncFrame frame,
                                                             bool stop_on_emit_failure, Watchdog& watchdog,
                                                             tcp::socket* reply_to) {
  auto* state = app.state<LocalSyncServerState>();
  if (!state) co_return NoAnswer{};
  auto [sender, receiver] = shell::oneshot<PageReply>();
  {
    auto slot = co_await acquire(state->pending_reply);
    // An older sender is dropped: a wait still on it ends at once.
    *slot = std::move(sender);
  }
  auto emitted = app.emit_value("local_sync://client_frame", event_value(std::move(frame)));
  if (!emitted && stop_on_emit_failure) co_return EmitFailed{emitted.error()};
  SentAhead ahead;
  auto outcome = co_await receive_guarded(std::move(receiver), Clock::now() + state->timings.page_reply, watchdog,
                                          write_where_answered(reply_to, ahead));
  if (!outcome || !*outcome) co_return NoAnswer{};
  auto& reply = (*outcome)->value;
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&reply))
    co_return Reply{std::move(*bytes), ahead.sent, ahead.error};
  co_return PageError{std::move(std::get<std::string>(reply))};
}

namespace {

// With the pending-reply lock held: the reply goes to whatever frame waits.
shell::Result<void> hand_over_reply(PendingReplySlot& slot, std::vector<std::uint8_t> reply_frame) {
  auto sender = std::exchange(*slot, std::nullopt);
  if (!sender) return {};  // nothing waits: the bytes are dropped
  if (!sender->send(PageReply{std::move(reply_frame)}))
    return shell::fail("Konnte Antwort nicht an TCP-Socket übergeben");
  return {};
}

}  // namespace

std::optional<shell::Result<void>> try_local_sync_host_reply(const shell::AppHandle& app,
                                                             std::vector<std::uint8_t>& reply_frame) {
  auto* state = app.state<LocalSyncServerState>();
  if (!state) return shell::fail(std::string(kServerStateMissing));
  auto slot = state->pending_reply.try_lock();
  if (!slot) return std::nullopt;
  return hand_over_reply(slot, std::move(reply_frame));
}

asio::awaitable<shell::Result<void>> local_sync_host_reply(const shell::AppHandle& app,
                                                           std::vector<std::uint8_t> reply_frame) {
  auto* state = app.state<LocalSyncServerState>();
  if (!state) co_return shell::fail(std::string(kServerStateMissing));
  auto slot = co_await acquire(state->pending_reply);
  co_return hand_over_reply(slot, std::move(reply_frame));
}

asio::awaitable<shell::Result<std::uint32_t>> local_sync_host_fail(const shell::AppHandle& app, std::string reason) {
  auto* state = app.state<LocalSyncServerState>();
  if (!state) co_return shell::fail(std::string(kServerStateMissing));
  const std::uint32_t n = state->failed_attempts.fetch_add(1) + 1;
  auto slot = co_await acquire(state->pending_reply);
  auto sender = std::exchange(*slot, std::nullopt);
  if (!sender) co_return n;
  if (n < MAX_FAILED_ATTEMPTS) {
    (void)sender->send(PageReply{fmt::format("{}. Verbleibende Versuche: {}", reason, MAX_FAILED_ATTEMPTS - n)});
    co_return n;
  }
  (void)sender->send(PageReply{std::string("Maximale Fehlversuche (3) erreicht. Sitzung abgebrochen.")});
  // Lock order: the pending-reply lock (still held), then the shutdown lock.
  auto shutdown = co_await acquire(state->shutdown_tx);
  if (auto stop = std::exchange(*shutdown, std::nullopt)) (void)stop->send(ShutdownSignal{});
  co_return n;
}

}  // namespace vorlix_lib::local_sync
