// The sync client against the program's own host on loopback and against servers scripted here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/src/local_sync/sync_fixture.hpp"

namespace {

using namespace sync_test;

// Accepts connections on 127.0.0.1 at an ephemeral port and hands each to `script` on its own thread.
class ScriptedServer {
 public:
  // Binds loopback port 0 and reads the chosen port back. With a null script no thread starts, so
  // connections only queue in the backlog. This gives a test a port that refuses once destroyed,
  // or one whose queue fills at backlog 0.
  explicit ScriptedServer(std::function<void(int fd)> script, int backlog = 16) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, backlog);
    socklen_t size = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    if (script_)
      thread_ = std::thread([this] {
        while (true) {
          const int client = ::accept(fd_, nullptr, nullptr);
          if (client < 0) return;
          // Counted before the script runs, so tests can tell how many connections the client
          // opened.
          ++accepted;
          // A 2-second receive timeout makes a script's recv_exact return short, ending that
          // connection, when the client goes quiet.
          timeval tv{2, 0};
          ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
          script_(client);
          ::close(client);
        }
      });
  }
  // shutdown wakes the blocked accept so the thread returns. joinable covers the scriptless case,
  // where no thread was started.
  ~ScriptedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }
  std::atomic<int> accepted{0};

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::function<void(int)> script_;
  std::thread thread_;
};

// Loops until n bytes arrive or recv fails, closes or times out. The result is shrunk to what
// actually came, so callers spot a short read by its size.
Bytes recv_exact(int fd, std::size_t n) {
  Bytes out(n);
  std::size_t got = 0;
  while (got < n) {
    const auto r = ::recv(fd, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

// One send with MSG_NOSIGNAL, so a closed peer yields an error return instead of SIGPIPE. The
// return value is not looked at.
void send_all(int fd, const Bytes& bytes) { (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// Builds the command's arguments: the target as a JSON string and the frame as an array of byte
// numbers.
std::string send_args(const std::string& target, const Bytes& frame_bytes) {
  return R"({"target":)" + nlohmann::json(target).dump() + R"(,"frame":)" + json_bytes(frame_bytes) + "}";
}

class SyncClient : public ::testing::Test {
 protected:
  test_support::Answer send(const std::string& target, const Bytes& f) {
    return sync.call("local_sync_send_frame", send_args(target, f));
  }
  SyncApp sync;
};

// One program as host and client: the page's frames travel through its own host and back.
TEST_F(SyncClient, TalksToTheHostOverOneKeptConnection) {
  const auto port = sync.start_host();
  const std::string target = "127.0.0.1:" + std::to_string(port);
  for (int i = 0; i < 3; ++i) {
    // The last round uses type 5 for both the frame and the reply. The checks after the loop
    // expect the host to complete and stop once it is through.
    const bool last = i == 2;
    // invoke returns a pending answer because the send waits for the host's reply. That reply is
    // given only after the frame event appears.
    auto pending = sync.running().desktop().invoke("main", "local_sync_send_frame",
                                                   send_args(target, frame(last ? 5 : 1, "f" + std::to_string(i))));
    ASSERT_TRUE(sync.wait_event("local_sync://client_frame", static_cast<std::size_t>(i + 1)));
    const Bytes reply = frame(last ? 5 : 8, "r" + std::to_string(i));
    sync.call("local_sync_host_reply", R"({"replyFrame":)" + json_bytes(reply) + "}");
    auto answer = test_support::wait(std::move(pending));
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(bytes_from_json(answer.json), reply);
  }
  // All three on one connection, then the host completed.
  ASSERT_TRUE(sync.wait_event("local_sync://server_stopped"));
  // A single incoming-connection line shows that all three sends reused one connection.
  std::size_t connections = 0;
  for (const auto& line : sync.log->lines()) connections += line.starts_with("info [LocalSync] Eingehende Verbindung");
  EXPECT_EQ(connections, 1u);
  EXPECT_EQ(sync.events("local_sync://completed").size(), 1u);
}

TEST_F(SyncClient, ConnectFailures) {
  std::string refused_target;
  {
    ScriptedServer gone(nullptr);
    refused_target = gone.target();
  }  // nothing listens there now
  struct Case {
    std::string target;
    std::string error;
  };
  // Covers a refused connect, a target without a port, a port above 65535 and a non-numeric port.
  // Each error text repeats the target as given.
  const Case cases[] = {
      {refused_target,
       "Konnte keine TCP-Verbindung zu " + refused_target + " aufbauen: Connection refused (os error 111)"},
      {"localhost", "Konnte keine TCP-Verbindung zu localhost aufbauen: invalid socket address"},
      {"localhost:70000", "Konnte keine TCP-Verbindung zu localhost:70000 aufbauen: invalid port value"},
      {"127.0.0.1:x", "Konnte keine TCP-Verbindung zu 127.0.0.1:x aufbauen: invalid port value"},
  };
  for (const auto& c : cases) {
    auto answer = send(c.target, frame(1, ""));
    EXPECT_FALSE(answer.ok) << c.target;
    EXPECT_EQ(answer.json, nlohmann::json(c.error).dump()) << c.target;
  }
}

TEST_F(SyncClient, AHostThatNeverAnswersTheConnectTimesOut) {
  // With the accept queue full, the kernel drops further connection requests on the floor.
  ScriptedServer full(nullptr, 0);
  std::vector<std::unique_ptr<Peer>> fillers;
  const auto port = static_cast<std::uint16_t>(std::stoi(full.target().substr(10)));
  // Four connecting peers occupy the zero-length queue, so the client's connect below gets no
  // answer and runs into its timeout.
  for (int i = 0; i < 4; ++i) fillers.push_back(std::make_unique<Peer>(port, 100ms));
  auto answer = send(full.target(), frame(1, ""));
  EXPECT_EQ(answer.json,
            nlohmann::json("Verbindungs-Timeout zu " + full.target() + " (Firewall / Router-Isolation prüfen)").dump());
}

TEST_F(SyncClient, RepliesAgainstAScriptedPeer) {
  // The peer answers each frame by a script of reply headers; the connection is kept unless the type is 5 or 6.
  std::vector<Bytes> replies = {frame(7, ""), frame(2, "xy"), frame(6, "nein"), frame(1, "again")};
  // next counts across connections, so the second connection goes on with the fourth scripted
  // reply.
  std::atomic<std::size_t> next{0};
  ScriptedServer server([&](int fd) {
    while (true) {
      // Reads the 5-byte header, decodes the big-endian length and drains that many payload bytes
      // before answering. Any short read ends the connection.
      auto head = recv_exact(fd, 5);
      if (head.size() < 5) return;
      const std::uint32_t length =
          std::uint32_t{head[0]} << 24 | std::uint32_t{head[1]} << 16 | std::uint32_t{head[2]} << 8 | head[3];
      if (recv_exact(fd, length).size() < length) return;
      send_all(fd, replies[next++ % replies.size()]);
    }
  });
  EXPECT_EQ(bytes_from_json(send(server.target(), frame(1, "a")).json), frame(7, ""));
  // Kept: another target is not even looked at.
  EXPECT_EQ(bytes_from_json(send("unused.invalid:1", frame(1, "b")).json), frame(2, "xy"));
  EXPECT_EQ(bytes_from_json(send(server.target(), frame(1, "c")).json), frame(6, "nein"));
  // Still one connection after the type-6 reply. Reconnecting happens only on the send that
  // follows it.
  EXPECT_EQ(server.accepted.load(), 1);
  // After an error frame the next call connects anew.
  EXPECT_EQ(bytes_from_json(send(server.target(), frame(1, "d")).json), frame(1, "again"));
  EXPECT_EQ(server.accepted.load(), 2);
  // Closing twice answers null both times, so closing with nothing kept is not an error.
  EXPECT_EQ(sync.call("local_sync_close_client").json, "null");
  EXPECT_EQ(sync.call("local_sync_close_client").json, "null");
}

TEST_F(SyncClient, BrokenRepliesAndTheKeptConnection) {
  std::atomic<int> mode{0};
  ScriptedServer server([&](int fd) {
    while (true) {
      auto head = recv_exact(fd, 5);
      if (head.size() < 5) return;
      switch (mode.load()) {
        case 0: send_all(fd, {4, 0, 0, 1, 1}); break;  // announces 67,108,865 bytes
        case 1: return;                                // closes after the frame
        case 2: send_all(fd, {0, 0, 0, 9, 1, 'a'}); break;  // then silence inside the body
        default: send_all(fd, {0, 0}); break;          // then silence inside the header
      }
    }
  });
  // Each failing send answers with a JSON string, which error_of unwraps.
  auto error_of = [&](const Bytes& f) {
    return nlohmann::json::parse(send(server.target(), f).json).get<std::string>();
  };
  // The header {4,0,0,1} reads as 0x04000001 = 67,108,865, one past 64 MiB = 67,108,864.
  EXPECT_EQ(error_of(frame(1, "")), "Antwort-Frame 67108865 übersteigt 64 MB");
  mode = 2;
  EXPECT_EQ(error_of(frame(1, "")), "Timeout beim Lesen des Antwort-Bodys");
  // Closing after each timeout makes the next send connect anew, so each mode meets a fresh
  // connection.
  sync.call("local_sync_close_client");
  mode = 3;
  EXPECT_EQ(error_of(frame(1, "")), "Timeout beim Warten auf Server-Antwort");
  sync.call("local_sync_close_client");
  mode = 1;
  EXPECT_EQ(error_of(frame(1, "")), "Fehler beim Lesen des Headers: early eof");
  // The closed connection stays kept, so the next call fails too, until the page closes it.
  std::this_thread::sleep_for(50ms);
  // Only the shared prefix of the error is compared.
  EXPECT_NE(error_of(frame(1, "")).find("Fehler beim"), std::string::npos);
  // Four accepts for five sends: the oversize error also dropped its connection, while the one
  // closed by the peer in mode 1 stayed kept.
  EXPECT_EQ(server.accepted.load(), 4);
  sync.call("local_sync_close_client");
  mode = 0;
  EXPECT_EQ(error_of(frame(1, "")), "Antwort-Frame 67108865 übersteigt 64 MB");
  // A fifth accept shows the client connected again after the close.
  EXPECT_EQ(server.accepted.load(), 5);
}

TEST_F(SyncClient, SendsRunOneAfterAnother) {
  std::atomic<int> inside{0}, overlap{0};
  ScriptedServer server([&](int fd) {
    while (true) {
      // Six bytes are exactly one frame with the one-byte payload sent below, so each pass handles
      // one request.
      auto head = recv_exact(fd, 6);
      if (head.size() < 6) return;
      if (++inside > 1) ++overlap;
      std::this_thread::sleep_for(50ms);
      --inside;
      send_all(fd, frame(1, ""));
    }
  });
  std::vector<std::future<test_support::Answer>> calls;
  // All four sends start before any answer is awaited.
  for (int i = 0; i < 4; ++i)
    calls.push_back(
        sync.running().desktop().invoke("main", "local_sync_send_frame", send_args(server.target(), frame(1, "z"))));
  for (auto& c : calls) EXPECT_TRUE(test_support::wait(std::move(c)).ok);
  EXPECT_EQ(overlap.load(), 0);
  // All four went over one connection.
  EXPECT_EQ(server.accepted.load(), 1);
  sync.call("local_sync_close_client");
}

}  // namespace
