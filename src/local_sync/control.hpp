/*
 * Declares the coroutines that start and stop the host, the range of ports it binds in, and the
 * port and LAN addresses reported once it listens.
 */
#pragma once
// Starting and stopping the pairing host.
#include <cstdint>
#include <string>
#include <vector>

#include "shell/core/app.hpp"
#include "src/local_sync/async.hpp"

namespace vorlix_lib::local_sync {

// Both ends are included: ports are tried in ascending order, and the first that binds wins.
inline constexpr std::uint16_t SYNC_PORT_FIRST = 52840;
inline constexpr std::uint16_t SYNC_PORT_LAST = 52849;

struct LocalSyncServerInfo {
  std::uint16_t port = 0;
  std::vector<std::string> ips;

  std::string to_json() const;  // {"port":N,"ips":[…]}
};

asio::awaitable<shell::Result<LocalSyncServerInfo>> start_local_sync_server(const shell::AppHandle& app);
asio::awaitable<shell::Result<void>> stop_local_sync_server(const shell::AppHandle& app);

}  // namespace vorlix_lib::local_sync
