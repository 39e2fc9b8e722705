#pragma once
// The real program on the headless backend with short sync time limits, a page that listens to the sync events,
// the sync log lines, and plain-socket peers written in the test.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "src/local_sync/timings.hpp"
#include "tests/support/running_app.hpp"

namespace sync_test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes frame(std::uint8_t type, std::string_view payload);
Bytes bytes_of(std::string_view text);
std::string text_of(const Bytes& bytes);
std::string json_bytes(const Bytes& bytes);  // [1,2,3]
Bytes bytes_from_json(const std::string& json);

// Collects every log line of the sync target, as "LEVEL message".
class LogLines : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines();
  bool wait_for(const std::string& line, std::chrono::milliseconds timeout = 5s);
  void clear();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

vorlix_lib::local_sync::SyncTimings test_timings();

class SyncApp {
 public:
  explicit SyncApp(vorlix_lib::local_sync::SyncTimings timings = test_timings());
  ~SyncApp();

  test_support::RunningApp& running() { return *app_; }
  const shell::AppHandle& app() const { return app_->app(); }
  test_support::Answer call(const std::string& command, const std::string& args = "{}",
                            std::chrono::milliseconds timeout = 5s);
  // Starts the host and gives its port.
  std::uint16_t start_host();
  // The payloads of the events of that name the page got so far.
  std::vector<std::string> events(const std::string& name);
  // The names of all sync events in arrival order.
  std::vector<std::string> event_names();
  // Waits until the page has `count` events of that name; gives the last one's payload.
  std::optional<std::string> wait_event(const std::string& name, std::size_t count = 1,
                                        std::chrono::milliseconds timeout = 5s);
  bool running_flag();
  std::shared_ptr<LogLines> log;

 private:
  std::unique_ptr<test_support::RunningApp> app_;
};

// A blocking TCP peer on loopback; every read gives up after `timeout`.
class Peer {
 public:
  explicit Peer(std::uint16_t port, std::chrono::milliseconds timeout = 5s);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  bool connected() const { return fd_ >= 0; }
  void send(const Bytes& bytes);
  void send(std::string_view text);
  // Exactly n bytes, or fewer when the stream ended or the time ran out.
  Bytes read(std::size_t n);
  // Fills `into` whole; false when the stream ended or the time ran out first.
  bool read_into(std::span<std::uint8_t> into);
  // Everything up to the end of the stream.
  Bytes read_to_end();
  // True when the host closed the connection (a read gives the end of the stream).
  bool closed_by_host();
  void close();

 private:
  int fd_ = -1;
};

// The number of open file descriptors of this process.
std::size_t open_fds();

}  // namespace sync_test
