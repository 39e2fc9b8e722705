#include "src/local_sync/control.hpp"

#include <fmt/format.h>

#include "shell/core/runtime.hpp"
#include "src/local_sync/host.hpp"
#include "src/local_sync/lan.hpp"
#include "src/local_sync/state.hpp"

namespace vorlix_lib::local_sync {
namespace {

// The first port of the range that can be bound on all IPv4 interfaces; a failed bind just moves on.
std::optional<tcp::acceptor> bind_first_free_port(asio::io_context& io) {
  for (unsigned port = SYNC_PORT_FIRST; port <= SYNC_PORT_LAST; ++port) {
    tcp::acceptor listener(io);
    error_code ec;
    listener.open(tcp::v4(), ec);
    if (!ec) listener.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) listener.bind(tcp::endpoint(asio::ip::address_v4::any(), static_cast<std::uint16_t>(port)), ec);
    if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return listener;
  }
  return std::nullopt;
}

// Takes the sender out of the slot and fires it.
asio::awaitable<void> signal_running_host(LocalSyncServerState& state) {
  auto slot = co_await acquire(state.shutdown_tx);
  if (auto sender = std::exchange(*slot, std::nullopt)) (void)sender->send(ShutdownSignal{});
  state.running.store(false);
}

}  // namespace

std::string LocalSyncServerInfo::to_json() const {
  return fmt::format("{{\"port\":{},\"ips\":{}}}", port, lan_ips_json(ips));
}

asio::awaitable<shell::Result<LocalSyncServerInfo>> start_local_sync_server(const shell::AppHandle& app) {
  auto* state = app.state<LocalSyncServerState>();
  if (!state) co_return shell::fail("LocalSyncServerState nicht initialisiert");
  if (state->running.load()) co_await signal_running_host(*state);
  state->failed_attempts.store(0);

  auto& io = app.runtime().context();
  auto listener = bind_first_free_port(io);
  if (!listener)
    co_return shell::fail(fmt::format("Kein freier Port im Bereich {}-{} verfügbar", SYNC_PORT_FIRST, SYNC_PORT_LAST));
  const auto port = listener->local_endpoint().port();

  auto [sender, receiver] = shell::oneshot<ShutdownSignal>();
  {
    // A sender left in the slot is dropped unsent; a task still waiting on it ends as on a signal.
    auto slot = co_await acquire(state->shutdown_tx);
    *slot = std::move(sender);
  }
  std::uint64_t host_id = 0;
  {
    std::lock_guard lock(state->host_mutex);
    host_id = ++state->current_host;
    state->running.store(true);
  }
  // Each host task runs on a strand of its own, which owns its listener, connection and timers.
  asio::co_spawn(asio::make_strand(io),
                 run_sync_host(std::move(*listener), app, std::move(receiver), port, host_id, state->timings),
                 asio::detached);
  co_return LocalSyncServerInfo{port, collect_lan_ips()};
}

asio::awaitable<shell::Result<void>> stop_local_sync_server(const shell::AppHandle& app) {
  auto* state = app.state<LocalSyncServerState>();
  if (!state) co_return shell::fail(std::string(kServerStateMissing));
  if (state->running.load()) co_await signal_running_host(*state);
  co_return shell::Result<void>{};
}

}  // namespace vorlix_lib::local_sync
