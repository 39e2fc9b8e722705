#pragma once
// The sync host task: one pairing window, one connection at a time, each served in the dialect it opens with.
#include <cstdint>

#include "shell/core/app.hpp"
#include "src/local_sync/async.hpp"
#include "src/local_sync/connection.hpp"
#include "src/local_sync/state.hpp"

namespace vorlix_lib::local_sync {

// `host_id` ties the running flag to this task: at its end it clears `running` only while it is still current.
asio::awaitable<void> run_sync_host(tcp::acceptor listener, shell::AppHandle app,
                                    shell::OneshotReceiver<ShutdownSignal> shutdown, std::uint16_t port,
                                    std::uint64_t host_id, SyncTimings timings);

asio::awaitable<ConnectionOutcome> handle_sync_connection(tcp::socket socket, const tcp::endpoint& peer,
                                                          const shell::AppHandle& app, const SyncTimings& timings);

enum class Dialect { Http, RawFrames };
// Decided once, on the bytes of the first read.
Dialect sniff_dialect(std::span<const std::uint8_t> first_read);

}  // namespace vorlix_lib::local_sync
