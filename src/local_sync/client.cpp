/*
 * Sends one frame to another device and returns its reply, keeping a single TCP connection in
 * LocalSyncClientState between calls. local_sync_send_frame holds the connection lock for the
 * whole exchange. It connects only when no connection is kept, racing resolve_and_connect against
 * a connect timer. It then writes the frame and reads a fixed header and the announced body with
 * read_exact. The kept connection is dropped after an oversized length or a final or error frame
 * type, or when local_sync_close_client runs; after a failed read or write it is kept.
 */
#include "src/local_sync/client.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <cstring>

#include "platform/base/large_buffer.hpp"
#include "shell/core/runtime.hpp"
#include "src/local_sync/frame.hpp"
#include "src/local_sync/state.hpp"

namespace vorlix_lib::local_sync {

// The kept connection; read_exact allocates the stage only while it is empty, so later large reads
// on the same connection reuse it.
struct LocalSyncClientState::Connection {
  tcp::socket socket;
  Stage stage;  // large frames and replies pass through it
};

// Defined here, where Connection is a complete type, as destroying the owning pointer to it
// requires.
LocalSyncClientState::LocalSyncClientState() = default;
LocalSyncClientState::~LocalSyncClientState() = default;

namespace {

using namespace asio::experimental::awaitable_operators;

// A literal socket address: an IPv4 address, or an IPv6 address in brackets, then a colon and a port.
std::optional<tcp::endpoint> literal_endpoint(std::string_view target) {
  // rfind keeps an IPv6 address's own colons in the host: "[::1]:52840" splits into "[::1]" and
  // "52840".
  const auto colon = target.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = target.substr(0, colon);
  const std::string_view port = target.substr(colon + 1);
  std::uint16_t number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // Trailing text or an out-of-range value fails: "80x" stops early, and "70000" does not fit a
  // uint16_t.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size()) return std::nullopt;
  error_code bad;
  if (host.starts_with('[') && host.ends_with(']')) {
    auto v6 = asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), bad);
    if (bad) return std::nullopt;
    return tcp::endpoint(v6, number);
  }
  // A host name or an unbracketed IPv6 address fails here, so the caller resolves it instead.
  auto v4 = asio::ip::make_address_v4(std::string(host), bad);
  if (bad) return std::nullopt;
  return tcp::endpoint(v4, number);
}

// Unlike literal_endpoint, a leading '+' is accepted, so "+8080" yields 8080.
std::optional<std::uint16_t> port_value(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint16_t number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// Resolves the target and connects to the first address that answers; the last attempt's error counts.
asio::awaitable<shell::Result<tcp::socket>> resolve_and_connect(std::string target) {
  auto executor = co_await asio::this_coro::executor;
  std::vector<tcp::endpoint> endpoints;
  if (auto literal = literal_endpoint(target)) {
    endpoints.push_back(*literal);
  } else {
    const auto colon = target.rfind(':');
    // Reached for host names; a target without any colon is rejected before resolving.
    if (colon == std::string::npos) co_return shell::fail("invalid socket address");
    auto port = port_value(std::string_view(target).substr(colon + 1));
    if (!port) co_return shell::fail("invalid port value");
    tcp::resolver resolver(executor);
    // The port is passed as decimal text with numeric_service, so no service-name lookup happens.
    auto [ec, results] = co_await resolver.async_resolve(target.substr(0, colon), std::to_string(*port),
                                                         tcp::resolver::numeric_service, use_tuple);
    if (ec) co_return shell::fail(ec.message());
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    if (endpoints.empty()) co_return shell::fail("could not resolve to any address");
  }
  std::string last_error;
  // Each address in resolver order gets a fresh socket; a socket that failed to connect is closed
  // when its iteration ends.
  for (const auto& endpoint : endpoints) {
    tcp::socket socket(executor);
    auto [ec] = co_await socket.async_connect(endpoint, use_tuple);
    if (!ec) co_return socket;
    last_error = os_error_text(ec);
  }
  co_return shell::fail(last_error);
}

// Reads exactly `into.size()` bytes by `deadline`: nothing on success, else "timeout" or the error's text. A large
// read passes through `stage`, never asking for more than is still missing.
enum class Exact { Done, Timeout, Failed };
asio::awaitable<std::pair<Exact, std::string>> read_exact(tcp::socket& socket, std::span<std::uint8_t> into,
                                                          Clock::time_point deadline, Stage& stage) {
  // Reads no larger than the stage go straight into the caller's span.
  const bool staged = into.size() > STAGE_LEN;
  if (staged && !stage) stage = std::make_unique_for_overwrite<std::uint8_t[]>(STAGE_LEN);
  while (!into.empty()) {
    // Each staged read asks for at most the bytes still missing, so no byte of a following frame
    // is taken off the socket.
    auto target = staged ? std::span<std::uint8_t>(stage.get(), std::min(STAGE_LEN, into.size())) : into;
    auto read = co_await read_until(socket, target, deadline);
    switch (read.kind) {
      case ReadKind::Data:
        if (staged) std::memcpy(into.data(), stage.get(), read.size);
        into = into.subspan(read.size);
        break;
      case ReadKind::Timeout: co_return std::pair{Exact::Timeout, std::string()};
      // The peer closed the stream before all requested bytes arrived.
      case ReadKind::End: co_return std::pair{Exact::Failed, std::string("early eof")};
      case ReadKind::Error: co_return std::pair{Exact::Failed, std::move(read.error)};
    }
  }
  co_return std::pair{Exact::Done, std::string()};
}

}  // namespace

asio::awaitable<shell::Result<std::vector<std::uint8_t>>> local_sync_send_frame(const shell::AppHandle& app,
                                                                                std::string target,
                                                                                std::vector<std::uint8_t> frame) {
  auto* state = app.state<LocalSyncClientState>();
  if (!state) co_return shell::fail("LocalSyncClientState nicht gefunden");
  // Held to the answer, network waits included, so sends run one after another.
  auto connection = co_await acquire(state->connection);
  // Copied while the lock is held, so one call uses one set of limits throughout.
  const SyncTimings timings = state->timings;

  if (!*connection) {
    asio::steady_timer timer(co_await asio::this_coro::executor, timings.connect);
    // The timer bounds resolving and every connect attempt together; index 1 means it fired first,
    // and the || operator cancels the other operation.
    auto raced = co_await (resolve_and_connect(target) || timer.async_wait(use_tuple));
    if (raced.index() == 1)
      co_return shell::fail(fmt::format("Verbindungs-Timeout zu {} (Firewall / Router-Isolation prüfen)", target));
    auto& connected = std::get<0>(raced);
    if (!connected)
      co_return shell::fail(fmt::format("Konnte keine TCP-Verbindung zu {} aufbauen: {}", target, connected.error()));
    error_code ec;
    connected->non_blocking(true, ec);
    connected->set_option(tcp::no_delay(true), ec);  // each frame goes out whole at once
    *connection = std::make_unique<LocalSyncClientState::Connection>(std::move(*connected));
  }
  tcp::socket& socket = (*connection)->socket;
  Stage& stage = (*connection)->stage;

  // One deadline covers the whole write; a timeout is reported apart from other errors.
  if (auto ec = co_await write_staged(socket, frame, Clock::now() + timings.transfer, stage)) {
    if (ec.value() == ETIMEDOUT) co_return shell::fail("Timeout beim Senden des Frames");
    co_return shell::fail("Fehler beim Senden: " + os_error_text(ec));
  }
  // Frees the sent frame before the reply buffer is allocated, so both are never held at once.
  frame = {};

  std::array<std::uint8_t, FRAME_HEADER_LEN> header{};
  // Header and body each get their own transfer deadline, taken when that read starts.
  auto [got_header, header_error] = co_await read_exact(socket, header, Clock::now() + timings.transfer, stage);
  if (got_header == Exact::Timeout) co_return shell::fail("Timeout beim Warten auf Server-Antwort");
  if (got_header == Exact::Failed) co_return shell::fail("Fehler beim Lesen des Headers: " + header_error);
  const std::uint32_t length = announced_length(header);
  // Checked before allocating; the unread body is still in the stream and would misalign the next
  // exchange, so the connection is dropped.
  if (length > MAX_FRAME_LEN) {
    connection->reset();
    co_return shell::fail(fmt::format("Antwort-Frame {} übersteigt 64 MB", length));
  }

  // The reply is read straight behind its header, into the one buffer that is answered.
  std::vector<std::uint8_t> reply;
  reply.reserve(FRAME_HEADER_LEN + length);
  platform::map_for_writing(reply.data(), FRAME_HEADER_LEN + length);
  reply.resize(FRAME_HEADER_LEN + length);
  // The header sits in front of the body, so the caller receives the whole frame.
  std::copy(header.begin(), header.end(), reply.begin());
  auto [got_body, body_error] =
      co_await read_exact(socket, std::span(reply).subspan(FRAME_HEADER_LEN), Clock::now() + timings.transfer, stage);
  if (got_body == Exact::Timeout) co_return shell::fail("Timeout beim Lesen des Antwort-Bodys");
  if (got_body == Exact::Failed) co_return shell::fail("Fehler beim Lesen des Bodys: " + body_error);

  // Byte 4 is the frame type; after a final or error frame the next send connects anew.
  if (header[4] == FRAME_TYPE_FINAL || header[4] == FRAME_TYPE_ERROR) connection->reset();
  co_return reply;
}

// Waits for the connection lock, so a send in progress finishes before the connection is dropped.
asio::awaitable<void> local_sync_close_client(const shell::AppHandle& app) {
  auto* state = app.state<LocalSyncClientState>();
  if (!state) co_return;
  auto connection = co_await acquire(state->connection);
  connection->reset();
}

}  // namespace vorlix_lib::local_sync
