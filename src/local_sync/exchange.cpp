#include "src/local_sync/exchange.hpp"

#include <fmt/format.h>

#include "platform/json/byte_array.hpp"

namespace vorlix_lib::local_sync {
namespace {

constexpr std::size_t kWrittenByWorkers = 1 << 20;

// The frame's event text. A large body is written by the byte-array writer's workers straight into the text, and
// the body is released as soon as the writer has taken it.
asio::awaitable<std::string> event_text(LocalSyncFrame frame) {
  if (frame.body.size() < kWrittenByWorkers) co_return frame.serialize();
  auto [sender, receiver] = shell::oneshot<std::string>();
  {
    platform::json::ByteArrayWriter writer("{\"frame_type\":" + std::to_string(frame.frame_type) + ",\"body\":",
                                           frame.body.size());
    writer.append(frame.body);
    frame.body = {};
    writer.finish("}", [done = std::move(sender)](std::string text) mutable { (void)done.send(std::move(text)); });
  }
  auto text = co_await receive_within(std::move(receiver), std::chrono::hours(1));
  co_return text && *text ? std::move(**text) : std::string();
}

}  // namespace

asio::awaitable<PageExchangeResult> exchange_frame_with_page(const shell::AppHandle& app, LocalSyncFrame frame,
                                                             bool stop_on_emit_failure) {
  auto* state = app.state<LocalSyncServerState>();
  if (!state) co_return NoAnswer{};
  auto [sender, receiver] = shell::oneshot<PageReply>();
  {
    auto slot = co_await acquire(state->pending_reply);
    // An older sender is dropped: a wait still on it ends at once.
    *slot = std::move(sender);
  }
  std::string payload = co_await event_text(std::move(frame));
  auto emitted = app.emit("local_sync://client_frame", std::move(payload));
  if (!emitted && stop_on_emit_failure) co_return EmitFailed{emitted.error()};
  auto outcome = co_await receive_within(std::move(receiver), state->timings.page_reply);
  if (!outcome || !*outcome) co_return NoAnswer{};
  auto& reply = (*outcome)->value;
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&reply)) co_return Reply{std::move(*bytes)};
  co_return PageError{std::move(std::get<std::string>(reply))};
}

asio::awaitable<shell::Result<void>> local_sync_host_reply(const shell::AppHandle& app,
                                                           std::vector<std::uint8_t> reply_frame) {
  auto* state = app.state<LocalSyncServerState>();
  if (!state) co_return shell::fail("LocalSyncServerState nicht gefunden");
  auto slot = co_await acquire(state->pending_reply);
  auto sender = std::exchange(*slot, std::nullopt);
  if (!sender) co_return shell::Result<void>{};  // nothing waits: the bytes are dropped
  if (!sender->send(PageReply{std::move(reply_frame)}))
    co_return shell::fail("Konnte Antwort nicht an TCP-Socket übergeben");
  co_return shell::Result<void>{};
}

asio::awaitable<shell::Result<std::uint32_t>> local_sync_host_fail(const shell::AppHandle& app, std::string reason) {
  auto* state = app.state<LocalSyncServerState>();
  if (!state) co_return shell::fail("LocalSyncServerState nicht gefunden");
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
