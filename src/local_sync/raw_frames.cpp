#include "platform/base/large_buffer.hpp"
#include "shell/core/log.hpp"
#include "src/local_sync/connection.hpp"
#include "src/local_sync/exchange.hpp"
#include "src/local_sync/frame.hpp"

namespace vorlix_lib::local_sync {
namespace {

// From this size on a frame's payload is gathered in a buffer of its own, sized once from the header, so that it
// moves into the event whole instead of being copied out of the connection buffer. The reads stay the same: one
// chunk at a time, and bytes past the frame stay in the connection buffer for the next frame.
constexpr std::size_t kGatheredApart = 1 << 20;

using NextFrame = std::variant<LocalSyncFrame, ConnectionOutcome>;

// The rest of a large frame whose header is at the front of the connection buffer.
asio::awaitable<NextFrame> gather_payload(HostConnection& c, std::size_t length) {
  LocalSyncFrame frame{c.buffer[4], {}};
  frame.body.reserve(length);
  platform::map_for_writing(frame.body.data(), length);
  frame.body.assign(c.buffer.begin() + FRAME_HEADER_LEN, c.buffer.end());
  c.buffer.clear();
  while (frame.body.size() < length) {
    auto read = co_await read_guarded(c.socket, c.chunk, Clock::now() + c.timings.transfer, *c.watchdog);
    if (read.kind != ReadKind::Data) co_return ConnectionOutcome::success(false);
    const std::size_t take = std::min(read.size, length - frame.body.size());
    frame.body.insert(frame.body.end(), c.chunk.begin(), c.chunk.begin() + take);
    c.buffer.insert(c.buffer.end(), c.chunk.begin() + take, c.chunk.begin() + read.size);
  }
  co_return frame;
}

// The next whole frame from the front of the buffer, reading as it needs; or how the connection ends.
asio::awaitable<NextFrame> next_frame(HostConnection& c) {
  while (true) {
    // The first decode runs on the bytes of the first read.
    auto decoded = decode_frame(c.buffer);
    if (auto* error = std::get_if<FrameError>(&decoded)) co_return ConnectionOutcome::failure(std::move(error->text));
    if (auto* whole = std::get_if<DecodedFrame>(&decoded)) {
      c.buffer.erase(c.buffer.begin(), c.buffer.begin() + static_cast<std::ptrdiff_t>(whole->consumed));
      if (c.buffer.capacity() > 4 * READ_CHUNK_LEN && c.buffer.size() < READ_CHUNK_LEN) c.buffer.shrink_to_fit();
      co_return std::move(whole->frame);
    }
    if (c.buffer.size() >= FRAME_HEADER_LEN) {
      // The header is in (and within the limit, or decoding would have failed).
      const std::size_t length = announced_length(c.buffer);
      if (length >= kGatheredApart) co_return co_await gather_payload(c, length);
      c.buffer.reserve(FRAME_HEADER_LEN + length + READ_CHUNK_LEN);
    }
    auto read = co_await c.read(c.timings.transfer);
    if (read.kind != ReadKind::Data) co_return ConnectionOutcome::success(false);
  }
}

}  // namespace

asio::awaitable<ConnectionOutcome> serve_raw_frames(HostConnection& c) {
  while (true) {
    auto next = co_await next_frame(c);
    if (auto* ended = std::get_if<ConnectionOutcome>(&next)) co_return std::move(*ended);
    auto& frame = std::get<LocalSyncFrame>(next);
    const std::uint8_t frame_type = frame.frame_type;

    auto result = co_await exchange_frame_with_page(c.app, std::move(frame), true, *c.watchdog, &c.socket);
    if (auto* failed = std::get_if<EmitFailed>(&result)) {
      SHELL_ERROR(kLogTarget, "[LocalSync] Fehler beim Emittieren: {}", failed->text);
      co_return ConnectionOutcome::failure(std::move(failed->text));
    }
    if (std::holds_alternative<NoAnswer>(result))
      co_return ConnectionOutcome::failure("Keine Antwort vom Frontend erhalten (Timeout)");
    if (auto* refused = std::get_if<PageError>(&result)) {
      auto error_frame =
          encode_frame(FRAME_TYPE_ERROR,
                       std::span(reinterpret_cast<const std::uint8_t*>(refused->text.data()), refused->text.size()));
      if (error_frame) (void)co_await c.write(*error_frame);
      co_return ConnectionOutcome::failure(std::move(refused->text));
    }
    auto& reply = std::get<Reply>(result);
    // Whether the reply failed where the page answered or while the rest of it was written.
    error_code written = reply.send_error;
    if (!written && reply.sent < reply.bytes.size())
      written = co_await c.write(std::span(reply.bytes).subspan(reply.sent));
    if (written) co_return ConnectionOutcome::failure("Schreibfehler: " + os_error_text(written));
    if (frame_type == FRAME_TYPE_FINAL) {
      SHELL_INFO(kLogTarget, "[LocalSync] Payload-Austausch erfolgreich abgeschlossen!");
      (void)c.app.emit(kCompletedEvent, "null");
      co_return ConnectionOutcome::success(true);
    }
  }
}

}  // namespace vorlix_lib::local_sync
