/*
 * Runs the sync host. One task accepts connections until a session completes, the pairing deadline
 * passes or a shutdown signal arrives, and it serves each connection to its end before accepting
 * the next. select_host_event polls accept, deadline and shutdown without blocking. It then sleeps
 * until the listener is readable or a timer fires; the shutdown callback can wake that timer
 * through the shared Shutdown. handle_sync_connection picks HTTP or raw frames from the first
 * read. At the end the running flag is cleared only if host_id is still current, the stop event is
 * emitted, and then the listener closes.
 */
#include "src/local_sync/host.hpp"

#include <atomic>
#include <random>
#include <string_view>

#include "shell/core/log.hpp"

namespace vorlix_lib::local_sync {
namespace {

// A sent signal and a dropped sender both end up here.
struct Shutdown {
  // Set by the shutdown listener and read by the select loop on each pass.
  std::atomic<bool> fired{false};
  // The select loop registers its timer here, so the shutdown callback can end the sleep early.
  std::shared_ptr<Waker> waker;
};

struct HostEvent {
  // Only Accepted carries a socket and a peer; only AcceptFailed carries an error text.
  enum class Kind { Accepted, AcceptFailed, Deadline, Shutdown };
  Kind kind;
  std::optional<tcp::socket> socket;
  tcp::endpoint peer;
  std::string error;
};

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// A uniform draw in 0..2 from a generator seeded once per thread.
unsigned draw_of_three() {
  thread_local std::minstd_rand random{std::random_device{}()};
  return std::uniform_int_distribution<unsigned>(0, 2)(random);
}

// The wait over accept, deadline and shutdown, with no priority among them: each try starts at a random one of
// the three and takes the first that is complete.
asio::awaitable<HostEvent> select_host_event(tcp::acceptor& listener, Clock::time_point deadline, Shutdown& shutdown) {
  auto executor = co_await asio::this_coro::executor;
  while (true) {
    // With a random start, no source is always checked first. For example, first = 2 checks
    // shutdown, then accept, then the deadline.
    const unsigned first = draw_of_three();
    for (unsigned i = 0; i < 3; ++i) {
      switch ((first + i) % 3) {
        case 0: {
          tcp::socket socket(executor);
          tcp::endpoint peer;
          error_code ec;
          // The listener is non-blocking, so accept returns would_block at once when no connection
          // is waiting.
          listener.accept(socket, peer, ec);
          if (!ec) co_return HostEvent{HostEvent::Kind::Accepted, std::move(socket), peer, {}};
          // No waiting connection is not a completion; anything else is a failed accept.
          if (ec != asio::error::would_block && ec != asio::error::try_again)
            co_return HostEvent{HostEvent::Kind::AcceptFailed, std::nullopt, {}, os_error_text(ec)};
          break;
        }
        case 1:
          if (Clock::now() >= deadline) co_return HostEvent{HostEvent::Kind::Deadline, std::nullopt, {}, {}};
          break;
        default:
          if (shutdown.fired) co_return HostEvent{HostEvent::Kind::Shutdown, std::nullopt, {}, {}};
          break;
      }
    }
    // The timer fires at the deadline, or early when the shutdown signal wakes it.
    asio::steady_timer timer(executor, deadline);
    // A signal that fired after the poll is caught here rather than after sleeping up to the
    // deadline.
    if (shutdown.fired) continue;
    shutdown.waker->sleeping_on(&timer);
    // Waits for whichever comes first, a connection ready to accept or the timer. The results are
    // ignored because the next pass polls all three sources again.
    auto [order, accept_error, timer_error] =
        co_await asio::experimental::make_parallel_group(listener.async_wait(tcp::acceptor::wait_read, asio::deferred),
                                                         timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // Cleared before the timer goes out of scope, so the waker holds no pointer to a destroyed
    // timer.
    shutdown.waker->sleeping_on(nullptr);
    (void)order;
    (void)accept_error;
    (void)timer_error;
  }
}

std::string peer_text(const tcp::endpoint& peer) {
  return peer.address().to_string() + ":" + std::to_string(peer.port());
}

}  // namespace

Dialect sniff_dialect(std::span<const std::uint8_t> first_read) {
  if (starts_with(first_read, "OPTIONS ") || starts_with(first_read, "POST ") || starts_with(first_read, "GET "))
    return Dialect::Http;
  return Dialect::RawFrames;
}

asio::awaitable<ConnectionOutcome> handle_sync_connection(tcp::socket socket, const tcp::endpoint& peer,
                                                          const shell::AppHandle& app, const SyncTimings& timings) {
  SHELL_INFO(kLogTarget, "[LocalSync] Eingehende Verbindung von {}", peer_text(peer));
  error_code ec;
  socket.non_blocking(true, ec);
  // A reply goes out whole at once; Nagle would hold the body of an HTTP answer behind its header.
  socket.set_option(tcp::no_delay(true), ec);
  auto watchdog = Watchdog::make(co_await asio::this_coro::executor);
  HostConnection connection{std::move(socket), app, timings, {}, {}, {}, watchdog};
  // The first read decides the path: a timeout or an error fails the connection, and a clean close
  // counts as a success that did not complete the session.
  auto first = co_await connection.read(timings.transfer);
  ConnectionOutcome outcome;
  switch (first.kind) {
    case ReadKind::Timeout: outcome = ConnectionOutcome::failure("Transfer-Timeout beim ersten Lesen"); break;
    case ReadKind::Error: outcome = ConnectionOutcome::failure("Lesefehler: " + first.error); break;
    case ReadKind::End: outcome = ConnectionOutcome::success(false); break;
    case ReadKind::Data:
      // The dialect is judged on the buffer after the first read. For example, "POST /" leads to
      // HTTP, and any other start leads to raw frames.
      if (sniff_dialect(connection.buffer) == Dialect::Http) outcome = co_await serve_http_request(connection);
      else outcome = co_await serve_raw_frames(connection);
      break;
  }
  // The watchdog stops and the buffer is released before the socket closes, so a large buffer does
  // not outlive this connection.
  watchdog->stop();
  connection.buffer = {};
  connection.socket.close(ec);
  co_return outcome;
}

asio::awaitable<void> run_sync_host(tcp::acceptor listener, shell::AppHandle app,
                                    shell::OneshotReceiver<ShutdownSignal> shutdown, std::uint16_t port,
                                    std::uint64_t host_id, SyncTimings timings) {
  SHELL_INFO(kLogTarget, "[LocalSync] Host-Server gestartet auf Port {}, warte auf Verbindung (TCP + HTTP)...", port);
  // The deadline is fixed once for the whole host, not per connection.
  const Clock::time_point deadline = Clock::now() + timings.pairing_window;
  auto executor = co_await asio::this_coro::executor;
  auto signal = std::make_shared<Shutdown>();
  signal->waker = std::make_shared<Waker>(executor);
  // The flag is set before the wake, so the woken loop sees it on its next poll.
  shutdown.listen([signal](shell::Result<ShutdownSignal>) {
    signal->fired = true;
    signal->waker->wake(signal->waker);
  });
  error_code ec;
  listener.non_blocking(true, ec);

  // Shared by the deadline check at the top of the loop and by the Deadline event.
  auto pairing_timeout = [&app] {
    SHELL_WARN(kLogTarget, "[LocalSync] Pairing-Timeout (120s) abgelaufen.");
    (void)app.emit("local_sync://error", "\"Pairing-Zeitfenster abgelaufen\"");
  };
  while (true) {
    // Checked before selecting, so a connection that used up the window ends the host without
    // another accept.
    if (Clock::now() >= deadline) {
      pairing_timeout();
      break;
    }
    auto event = co_await select_host_event(listener, deadline, *signal);
    if (event.kind == HostEvent::Kind::Accepted) {
      // Connections are served one at a time: nothing else is accepted until this one ends.
      auto outcome = co_await handle_sync_connection(std::move(*event.socket), event.peer, app, timings);
      // A failed connection is only logged, and the host keeps waiting within the same window.
      if (outcome.failed) {
        SHELL_WARN(kLogTarget, "[LocalSync] Verbindungsfehler: {}", outcome.error);
        continue;
      }
      // A connection that ended without completing, such as a preflight or the status page, leaves
      // the host listening.
      if (!outcome.completed) continue;
      SHELL_INFO(kLogTarget, "[LocalSync] Sitzung erfolgreich abgeschlossen.");
      break;
    }
    if (event.kind == HostEvent::Kind::AcceptFailed) {
      SHELL_ERROR(kLogTarget, "[LocalSync] Fehler beim Annehmen der Verbindung: {}", event.error);
      continue;
    }
    if (event.kind == HostEvent::Kind::Deadline) {
      pairing_timeout();
      break;
    }
    SHELL_INFO(kLogTarget, "[LocalSync] Server durch Shutdown-Signal beendet.");
    break;
  }

  // The end: the flag, the event and the line first; the port is free only after them.
  if (auto* state = app.state<LocalSyncServerState>()) {
    std::lock_guard lock(state->host_mutex);
    if (state->current_host == host_id) state->running.store(false);
  }
  (void)app.emit("local_sync://server_stopped", "null");
  SHELL_INFO(kLogTarget, "[LocalSync] Host-Server gestoppt.");
  listener.close(ec);
  shutdown.close();
}

}  // namespace vorlix_lib::local_sync
