#include "shell/core/log.hpp"
#include "src/local_sync/connection.hpp"
#include "src/local_sync/exchange.hpp"
#include "src/local_sync/frame.hpp"

namespace vorlix_lib::local_sync {

asio::awaitable<ConnectionOutcome> serve_raw_frames(HostConnection& c) {
  while (true) {
    // The first decode runs on the bytes of the first read.
    auto decoded = decode_frame(c.buffer);
    if (std::holds_alternative<NeedMore>(decoded)) {
      // A frame whose header is in is given its room at once instead of growing read by read.
      if (c.buffer.size() >= FRAME_HEADER_LEN)
        c.buffer.reserve(FRAME_HEADER_LEN + announced_length(c.buffer) + READ_CHUNK_LEN);
      auto read = co_await c.read(c.timings.transfer);
      if (read.kind != ReadKind::Data) co_return ConnectionOutcome::success(false);
      continue;
    }
    if (auto* error = std::get_if<FrameError>(&decoded)) co_return ConnectionOutcome::failure(std::move(error->text));
    auto& [frame, consumed] = std::get<DecodedFrame>(decoded);
    c.buffer.erase(c.buffer.begin(), c.buffer.begin() + static_cast<std::ptrdiff_t>(consumed));
    if (c.buffer.capacity() > 4 * READ_CHUNK_LEN && c.buffer.size() < READ_CHUNK_LEN) c.buffer.shrink_to_fit();
    const std::uint8_t frame_type = frame.frame_type;

    auto result = co_await exchange_frame_with_page(c.app, std::move(frame), true);
    if (auto* failed = std::get_if<EmitFailed>(&result)) {
      SHELL_ERROR(kLogTarget, "[LocalSync] Fehler beim Emittieren: {}", failed->text);
      co_return ConnectionOutcome::failure(std::move(failed->text));
    }
    if (std::holds_alternative<NoAnswer>(result))
      co_return ConnectionOutcome::failure("Keine Antwort vom Frontend erhalten (Timeout)");
    if (auto* refused = std::get_if<PageError>(&result)) {
      auto error_frame = encode_frame(FRAME_TYPE_ERROR, std::span(reinterpret_cast<const std::uint8_t*>(
                                                                      refused->text.data()),
                                                                  refused->text.size()));
      if (error_frame) (void)co_await c.write(*error_frame);
      co_return ConnectionOutcome::failure(std::move(refused->text));
    }
    auto& reply = std::get<Reply>(result);
    if (!reply.bytes.empty()) {
      if (auto ec = co_await c.write(reply.bytes)) co_return ConnectionOutcome::failure("Schreibfehler: " + os_error_text(ec));
    }
    if (frame_type == FRAME_TYPE_FINAL) {
      SHELL_INFO(kLogTarget, "[LocalSync] Payload-Austausch erfolgreich abgeschlossen!");
      (void)c.app.emit("local_sync://completed", "null");
      co_return ConnectionOutcome::success(true);
    }
  }
}

}  // namespace vorlix_lib::local_sync
