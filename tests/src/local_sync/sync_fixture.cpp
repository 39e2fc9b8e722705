/*
 * Runs the real app with short sync time limits, records the sync target's log lines through an
 * spdlog sink, reads the events the main page has received, and drives the host's TCP port from
 * plain loopback sockets. A SyncApp comes first. Its constructor subscribes the page to four sync
 * events before any test command runs. Its destructor stops a running host and waits for the stop
 * event before the app is torn down. Peers connect to the port that start_host returns, and
 * frame() builds the bytes they send.
 */
#include "tests/src/local_sync/sync_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/core/log.hpp"
#include "src/config/app_context.hpp"
#include "src/lib/run.hpp"
#include "src/local_sync/frame.hpp"
#include "src/local_sync/state.hpp"

namespace sync_test {

namespace ls = vorlix_lib::local_sync;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Builds the wire form of one frame of the given type around the text's bytes, moving the bytes
// out of the encoder's result.
Bytes frame(std::uint8_t type, std::string_view payload) {
  auto out = vorlix_lib::local_sync::encode_frame(type, bytes_of(payload));
  return std::move(*out);
}

std::string json_bytes(const Bytes& bytes) { return nlohmann::json(bytes).dump(); }

// Parses an array of numbers back into bytes, the inverse of json_bytes.
Bytes bytes_from_json(const std::string& json) { return nlohmann::json::parse(json).get<Bytes>(); }

void LogLines::sink_it_(const spdlog::details::log_msg& msg) {
  // spdlog's base_sink calls this under the same mutex_ that lines() and clear() take, so appends
  // never overlap a read. Lines from any other logger are dropped.
  if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) != "vorlix_lib::local_sync") return;
  const auto level = spdlog::level::to_string_view(msg.level);
  lines_.push_back(std::string(level.data(), level.size()) + " " + std::string(msg.payload.data(), msg.payload.size()));
}

std::vector<std::string> LogLines::lines() {
  std::lock_guard lock(mutex_);
  // Gives a copy, so callers can iterate it while the sink keeps appending.
  return lines_;
}

void LogLines::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

// Polls a fresh copy every 2 ms for an exact match of the whole "LEVEL message" text. A timeout of
// zero or less returns false without looking.
bool LogLines::wait_for(const std::string& line, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& l : lines())
      if (l == line) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

ls::SyncTimings test_timings() {
  ls::SyncTimings t;
  t.transfer = 400ms;
  t.header_read = 300ms;
  t.page_reply = 400ms;
  t.connect = 300ms;
  t.pairing_window = 20s;
  return t;
}

SyncApp::SyncApp(ls::SyncTimings timings) : log(std::make_shared<LogLines>()) {
  test_support::isolate_user_folders();
  auto builder = vorlix_lib::make_builder();
  builder.args({"/usr/bin/vorlix"});
  app_ = std::make_unique<test_support::RunningApp>(std::move(builder), vorlix_lib::build_app_context());
  // The timings go into both the server and the client state once the app is built, before any
  // command can start the host.
  app().state<ls::LocalSyncServerState>()->timings = timings;
  app().state<ls::LocalSyncClientState>()->timings = timings;
  shell::log::add_sink(log);
  // Each listen is awaited, so all four subscriptions are in place before the constructor returns.
  for (const char* name :
       {"local_sync://client_frame", "local_sync://completed", "local_sync://error", "local_sync://server_stopped"})
    test_support::wait(app_->desktop().listen("main", name));
}

SyncApp::~SyncApp() {
  // A host still running ends here, so that the next test finds the ports free.
  const bool was_running = running_flag();
  // The count taken before stopping lets the wait look for one stop event past those already seen:
  // after 2 earlier stops it waits for the third.
  const auto stopped = events("local_sync://server_stopped").size();
  (void)call("stop_local_sync_server");
  // Waits only if a host was running, for at most 3 s; the stop command is sent either way and its
  // answer is ignored.
  if (was_running) (void)wait_event("local_sync://server_stopped", stopped + 1, 3s);
  app_.reset();
}

test_support::Answer SyncApp::call(const std::string& command, const std::string& args,
                                   std::chrono::milliseconds timeout) {
  return test_support::wait(app_->desktop().invoke("main", command, args), timeout);
}

std::uint16_t SyncApp::start_host() {
  auto answer = call("start_local_sync_server", R"({"sessionId":"s"})");
  // Gives 0 on failure, a port no bound listener has.
  if (!answer.ok) return 0;
  return nlohmann::json::parse(answer.json)["port"].get<std::uint16_t>();
}

std::vector<std::string> SyncApp::events(const std::string& name) {
  std::vector<std::string> out;
  for (auto& e : app_->desktop().events("main"))
    if (e.event == name) out.push_back(e.payload);
  return out;
}

std::vector<std::string> SyncApp::event_names() {
  std::vector<std::string> out;
  for (auto& e : app_->desktop().events("main"))
    if (e.event.starts_with("local_sync://")) out.push_back(e.event);
  return out;
}

std::optional<std::string> SyncApp::wait_event(const std::string& name, std::size_t count,
                                               std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    auto got = events(name);
    // count is 1-based: with count 2 and three payloads seen, it returns the second.
    if (got.size() >= count) return got[count - 1];
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

// Reads the server state's atomic flag directly rather than through a command.
bool SyncApp::running_flag() { return app().state<ls::LocalSyncServerState>()->running.load(); }

Peer::Peer(std::uint16_t port, std::chrono::milliseconds timeout) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Splits milliseconds into timeval, e.g. 1500 ms gives 1 s and 500000 µs; the same limit applies
  // to sends and receives.
  timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect leaves fd_ at -1, so connected() is false and every send and read returns at
  // once.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
}

Peer::~Peer() { close(); }

void Peer::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Peer::send(const Bytes& bytes) {
  std::size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; any error or
    // zero ends sending silently.
    const auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void Peer::send(std::string_view text) { send(bytes_of(text)); }

bool Peer::read_into(std::span<std::uint8_t> into) {
  std::size_t got = 0;
  while (fd_ >= 0 && got < into.size()) {
    const auto r = ::recv(fd_, into.data() + got, into.size() - got, 0);
    // recv gives 0 at end of stream and -1 when SO_RCVTIMEO runs out, so either ends the loop with
    // a short count.
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got == into.size();
}

Bytes Peer::read(std::size_t n) {
  Bytes out(n);
  std::size_t got = 0;
  while (fd_ >= 0 && got < n) {
    const auto r = ::recv(fd_, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

Bytes Peer::read_to_end() {
  Bytes out;
  // Stops at end of stream, an error, or a gap longer than the receive timeout, so a host that
  // never closes gives what arrived before that gap.
  std::uint8_t chunk[65536];
  while (fd_ >= 0) {
    const auto r = ::recv(fd_, chunk, sizeof chunk, 0);
    if (r <= 0) break;
    out.insert(out.end(), chunk, chunk + r);
  }
  return out;
}

bool Peer::closed_by_host() {
  std::uint8_t byte;
  // Consumes one byte if data is waiting. Only a clean end of stream gives true; data, a timeout
  // or an error give false.
  return fd_ >= 0 && ::recv(fd_, &byte, 1, 0) == 0;
}

std::size_t open_fds() {
  std::size_t n = 0;
  // The count is taken while the iterator holds its own descriptor on the directory, so only the
  // difference between two counts taken this way is meaningful.
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace sync_test
