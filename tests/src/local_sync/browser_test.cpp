// A real browser as the sync peer: headless Chromium loads a page from another loopback origin, which POSTs a
// frame to the host with fetch (application/octet-stream, so a CORS preflight goes first) and reports the answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/src/local_sync/sync_fixture.hpp"

// Handed to posix_spawn so the browser inherits the test's environment.
extern char** environ;

namespace {

using namespace sync_test;

// Serves one page at "/" and takes the body POSTed to "/report"; loopback, ephemeral port.
class PageOrigin {
 public:
  // Binds loopback port 0 so the kernel picks a free port, and getsockname reads it back. The
  // serving thread starts last, after fd_ and port_ are set.
  explicit PageOrigin(std::string html) : html_(std::move(html)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t size = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listening socket makes the blocked accept fail, so serve returns and the
  // join does not hang.
  ~PageOrigin() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  // Waits up to timeout for a report POSTed to /report and returns nullopt if none came. The
  // predicate also catches a report that arrived before the wait began.
  std::optional<std::string> report(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return report_.has_value(); })) return std::nullopt;
    return report_;
  }

 private:
  // Handles one connection at a time. It reads until the header end plus Content-Length bytes are
  // in, records a /report body, serves the page for GET /, and answers every request with 200 and
  // Connection: close.
  void serve() {
    while (true) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      // A 5-second receive timeout keeps a stalled client from holding the loop forever.
      timeval tv{5, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string request;
      char chunk[4096];
      std::size_t header_end = std::string::npos;
      std::size_t length = 0;
      while (true) {
        const auto n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        request.append(chunk, static_cast<std::size_t>(n));
        // Content-Length is looked up only once, when the blank line first shows up, and only if
        // it lies inside the header. The match is case-sensitive. For "Content-Length: 12\r\n",
        // the text after the 16-character name goes to stoul, which stops at '\r' and gives 12.
        if (header_end == std::string::npos && (header_end = request.find("\r\n\r\n")) != std::string::npos) {
          const auto at = request.find("Content-Length: ");
          if (at != std::string::npos && at < header_end) length = std::stoul(request.substr(at + 16));
        }
        // Without a Content-Length, length stays 0 and the request ends at the blank line.
        if (header_end != std::string::npos && request.size() >= header_end + 4 + length) break;
      }
      std::string body = "ok";
      if (request.starts_with("POST /report")) {
        std::lock_guard lock(mutex_);
        // The body starts four bytes past header_end, skipping the \r\n\r\n.
        report_ = request.substr(header_end + 4, length);
        changed_.notify_all();
      } else if (request.starts_with("GET / ")) {
        body = html_;
      }
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
      (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }
  std::string html_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> report_;
};

// An empty result means neither path is executable, and the test then skips.
std::string find_chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(path, X_OK) == 0) return path;
  return {};
}

TEST(SyncHostBrowser, ChromiumPostsAFrameAcrossOriginsAndReadsTheReply) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) GTEST_SKIP() << "Debian's chromium package is not installed (tools/setup installs it)";
  SyncApp sync;
  const auto port = sync.start_host();
  ASSERT_NE(port, 0);
  // The page sends a frame of type 1 with "ping" and reports the status and the answer's bytes.
  PageOrigin origin(R"(<!DOCTYPE html><html><body><script>
    (async () => {
      let report;
      try {
        const frame = new Uint8Array([0, 0, 0, 4, 1, 112, 105, 110, 103]);
        const r = await fetch('http://127.0.0.1:)" +
                    std::to_string(port) + R"(/sync', {
          method: 'POST', headers: {'Content-Type': 'application/octet-stream'}, body: frame});
        report = JSON.stringify({status: r.status, type: r.headers.get('content-type'),
                                 bytes: Array.from(new Uint8Array(await r.arrayBuffer()))});
      } catch (e) { report = 'error: ' + e; }
      await fetch('/report', {method: 'POST', body: report});
    })();
  </script></body></html>)");

  // A profile directory per process keeps runs from sharing browser state. It is removed before
  // the launch and again afterwards.
  const auto profile = std::filesystem::temp_directory_path() / ("vorlix-chromium-" + std::to_string(::getpid()));
  std::filesystem::remove_all(profile);
  const std::string page = "http://127.0.0.1:" + std::to_string(origin.port()) + "/";
  const std::string data_dir = "--user-data-dir=" + profile.string();
  std::vector<std::string> args = {chromium,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   data_dir,
                                   page};
  // argv points into the strings held by args, so args must outlive the spawn. The trailing
  // nullptr ends the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The browser's stdout and stderr go to /dev/null, so the test output shows only the test's own
  // lines.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, so its helpers end with it
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, chromium.c_str(), &actions, &attr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);

  // The page in the program answers as soon as the frame is offered.
  auto offered = sync.wait_event("local_sync://client_frame", 1, 60s);
  // report stays empty if no frame arrived. The browser is still ended before the asserts, so a
  // failing check does not leave it running.
  std::optional<std::string> report;
  if (offered) {
    // The page's length prefix and type byte 1 are gone here. Only the four payload bytes reach
    // the event.
    EXPECT_EQ(*offered, R"({"frame_type":1,"body":[112,105,110,103]})");
    // Hands the host the reply for the waiting frame, which the page then receives as the HTTP
    // response body.
    sync.call("local_sync_host_reply", R"({"replyFrame":)" + json_bytes(frame(2, "pong")) + "}");
    report = origin.report(30s);
  }
  ::kill(-pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(profile);
  ASSERT_TRUE(offered) << "the browser's frame never reached the page";
  ASSERT_TRUE(report);
  auto got = nlohmann::json::parse(*report);
  EXPECT_EQ(got["status"], 200);
  EXPECT_EQ(got["type"], "application/octet-stream");
  EXPECT_EQ(got["bytes"].get<Bytes>(), frame(2, "pong"));
  // The preflight came first, on a connection of its own.
  std::size_t connections = 0;
  // Counts incoming-connection log lines. GE rather than EQ allows connections beyond the
  // preflight's and the POST's.
  for (const auto& line : sync.log->lines()) connections += line.starts_with("info [LocalSync] Eingehende Verbindung");
  EXPECT_GE(connections, 2u);
}

}  // namespace
