#pragma once
// One connection of the sync host while it is served, and what serving it ends in.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.hpp"
#include "src/local_sync/async.hpp"
#include "src/local_sync/timings.hpp"
#include "src/local_sync/watchdog.hpp"

namespace vorlix_lib::local_sync {

inline constexpr const char* kLogTarget = "vorlix_lib::local_sync";
// Told to the page when a final frame's reply was delivered, on either dialect.
inline constexpr std::string_view kCompletedEvent = "local_sync://completed";

struct ConnectionOutcome {
  bool failed = false;
  bool completed = false;  // success only
  std::string error;       // failure only

  static ConnectionOutcome success(bool completed) { return {false, completed, {}}; }
  static ConnectionOutcome failure(std::string text) { return {true, false, std::move(text)}; }
};

struct HostConnection {
  tcp::socket socket;
  shell::AppHandle app;
  SyncTimings timings;
  std::vector<std::uint8_t> buffer;                  // every byte read and not yet consumed
  std::array<std::uint8_t, READ_CHUNK_LEN> chunk{};  // the target of every read
  Stage stage;                                       // large writes pass through it
  std::shared_ptr<Watchdog> watchdog;                // the time limits of its reads and of the page's answer

  // One read into the chunk, appended to the buffer when bytes arrive.
  asio::awaitable<ReadOutcome> read(std::chrono::milliseconds limit) {
    auto outcome = co_await read_guarded(socket, chunk, Clock::now() + limit, *watchdog);
    if (outcome.kind == ReadKind::Data) buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + outcome.size);
    co_return outcome;
  }
  // Every write of the host is bounded, so a peer that stops reading cannot hold it.
  asio::awaitable<error_code> write(std::span<const std::uint8_t> bytes) {
    co_return co_await write_staged(socket, bytes, Clock::now() + timings.transfer, stage);
  }
  asio::awaitable<error_code> write(std::string_view text) {
    co_return co_await write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
};

asio::awaitable<ConnectionOutcome> serve_http_request(HostConnection& connection);
asio::awaitable<ConnectionOutcome> serve_raw_frames(HostConnection& connection);

}  // namespace vorlix_lib::local_sync
