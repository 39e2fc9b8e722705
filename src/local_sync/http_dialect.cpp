/*
 * Serves one HTTP request on a connection whose first bytes looked like HTTP. The header is read
 * up to its blank line, and the method and Content-Length are taken from it. GET gets the status
 * page and OPTIONS the preflight answer; any other request must carry one whole sync frame as its
 * body. That frame goes to the page through exchange_frame_with_page, and the page's reply,
 * refusal or silence becomes a 200, 400 or 504 response. Only a final frame that the page answered
 * counts as a completed session.
 */
#include <fmt/format.h>

#include <string_view>

#include "src/local_sync/connection.hpp"
#include "src/local_sync/exchange.hpp"
#include "src/local_sync/frame.hpp"
#include "src/local_sync/http_request.hpp"
#include "src/local_sync/http_responses.hpp"

namespace vorlix_lib::local_sync {
namespace {

// Callers only ask for ranges that have already been read into the buffer.
std::span<const std::uint8_t> bytes_of(const std::vector<std::uint8_t>& buffer, std::size_t from, std::size_t n) {
  return std::span(buffer).subspan(from, n);
}

}  // namespace

asio::awaitable<ConnectionOutcome> serve_http_request(HostConnection& c) {
  // Header: read until CR LF CR LF; the size limit is looked at only before a further read.
  std::size_t header_end = 0;
  while (true) {
    if (auto end = find_header_end(c.buffer)) {
      header_end = *end;
      break;
    }
    // Checked only while the end is still missing, so a header that completes in the read crossing
    // 64 KB is still used.
    if (c.buffer.size() > MAX_HTTP_HEADER_LEN) co_return ConnectionOutcome::failure("HTTP-Header überschreitet 64 KB");
    auto read = co_await c.read(c.timings.header_read);
    if (read.kind != ReadKind::Data) co_return ConnectionOutcome::failure("Kein gültiger HTTP-Header");
  }
  // Only the bytes before CR LF CR LF are parsed.
  const RequestHead head = read_request_head(bytes_of(c.buffer, 0, header_end));
  if (head.method == "GET") {
    (void)co_await c.write(http::status_page_response());
    co_return ConnectionOutcome::success(false);
  }
  if (head.method == "OPTIONS") {
    (void)co_await c.write(http::kPreflightResponse);
    co_return ConnectionOutcome::success(false);
  }

  // Judged before any body is read, so an oversized announcement costs no reads. Every method
  // other than GET and OPTIONS reaches this point.
  if (head.content_length > MAX_FRAME_LEN) co_return ConnectionOutcome::failure("Content-Length überschreitet 64 MB");
  // The 4 skips CR LF CR LF; for example, header_end 120 puts the body at 124.
  const std::size_t body_start = header_end + 4;
  const auto length = static_cast<std::size_t>(head.content_length);
  // One reservation for the whole body plus a chunk of slack, so the reads below do not regrow the
  // buffer.
  if (c.buffer.size() < body_start + length) c.buffer.reserve(body_start + length + READ_CHUNK_LEN);
  while (c.buffer.size() < body_start + length) {
    auto read = co_await c.read(c.timings.transfer);
    if (read.kind != ReadKind::Data) co_return ConnectionOutcome::failure("Unvollständiger HTTP-Body");
  }
  // The body must itself be one framed message; bytes past that frame are ignored.
  auto decoded = decode_frame(bytes_of(c.buffer, body_start, length));
  // NeedMore here means the body is shorter than the frame it announces, and no more bytes will
  // come.
  if (std::holds_alternative<NeedMore>(decoded))
    co_return ConnectionOutcome::failure("Konnte Frame aus HTTP-Body nicht dekodieren");
  if (auto* error = std::get_if<FrameError>(&decoded)) co_return ConnectionOutcome::failure(std::move(error->text));
  auto& frame = std::get<DecodedFrame>(decoded).frame;
  const std::uint8_t frame_type = frame.frame_type;
  // Released before the wait on the page, which can last long.
  c.buffer = {};  // the request is in the frame now

  // With no reply_to socket, nothing is written during the exchange; the header and the reply both
  // go out below.
  auto result = co_await exchange_frame_with_page(c.app, std::move(frame), false, *c.watchdog);
  if (auto* reply = std::get_if<Reply>(&result)) {
    // Write errors change nothing here; the body goes out even after a failed header.
    (void)co_await c.write(http::reply_header(reply->bytes.size()));
    if (!reply->bytes.empty()) (void)co_await c.write(reply->bytes);
    // Only a reply to a final frame completes the session.
    if (frame_type != FRAME_TYPE_FINAL) co_return ConnectionOutcome::success(false);
    (void)c.app.emit(kCompletedEvent, "null");
    co_return ConnectionOutcome::success(true);
  }
  if (auto* refused = std::get_if<PageError>(&result)) {
    auto body = encode_frame(
        FRAME_TYPE_ERROR, std::span(reinterpret_cast<const std::uint8_t*>(refused->text.data()), refused->text.size()));
    // If encoding fails, the 400 goes out with an empty body.
    const std::size_t size = body ? body->size() : 0;
    (void)co_await c.write(http::error_header(size));
    if (size > 0) (void)co_await c.write(*body);
    co_return ConnectionOutcome::failure(std::move(refused->text));
  }
  (void)co_await c.write(http::kNoAnswerResponse);
  co_return ConnectionOutcome::failure("Frontend-Timeout bei HTTP-Anfrage");
}

}  // namespace vorlix_lib::local_sync
