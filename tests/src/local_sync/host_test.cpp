// The sync host of the real program against peers written here: raw frames, plain HTTP, hostile peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/bridge/byte_refs.hpp"
#include "src/local_sync/http_responses.hpp"
#include "tests/src/local_sync/sync_fixture.hpp"

namespace {

using namespace sync_test;
using namespace std::string_literals;
namespace http = vorlix_lib::local_sync::http;

std::string frame_event(std::uint8_t type, std::string_view payload) {
  return R"({"frame_type":)" + std::to_string(type) + R"(,"body":)" + json_bytes(bytes_of(payload)) + "}";
}

std::string reply_args(const Bytes& bytes) { return R"({"replyFrame":)" + json_bytes(bytes) + "}"; }
std::string fail_args(const std::string& reason) { return nlohmann::json({{"reason", reason}}).dump(); }

class SyncHost : public ::testing::Test {
 protected:
  SyncApp sync;
};

TEST_F(SyncHost, RawSessionOfSeveralFramesEndsWithCompletedThenStopped) {
  const auto port = sync.start_host();
  ASSERT_EQ(port, 52840);
  EXPECT_TRUE(sync.running_flag());
  Peer peer(port);
  // Two frames in one segment: the second is offered right after the first reply, without another read.
  Bytes two = frame(1, "ab");
  auto second = frame(2, "");
  two.insert(two.end(), second.begin(), second.end());
  peer.send(two);

  ASSERT_EQ(sync.wait_event("local_sync://client_frame"), frame_event(1, "ab"));
  EXPECT_EQ(sync.call("local_sync_host_reply", reply_args(frame(9, "r1"))).json, "null");
  EXPECT_EQ(peer.read(7), frame(9, "r1"));
  ASSERT_EQ(sync.wait_event("local_sync://client_frame", 2), frame_event(2, ""));
  // An empty reply writes nothing, and the connection waits for the next frame.
  EXPECT_EQ(sync.call("local_sync_host_reply", reply_args({})).json, "null");
  // A reply with nothing waiting answers null and is dropped.
  EXPECT_EQ(sync.call("local_sync_host_reply", reply_args(frame(9, "x"))).json, "null");

  peer.send(frame(5, "fin"));
  ASSERT_EQ(sync.wait_event("local_sync://client_frame", 3), frame_event(5, "fin"));
  EXPECT_EQ(sync.call("local_sync_host_reply", reply_args(frame(5, "ok"))).json, "null");
  EXPECT_EQ(peer.read(7), frame(5, "ok"));
  EXPECT_TRUE(peer.closed_by_host());
  ASSERT_TRUE(sync.wait_event("local_sync://server_stopped"));
  EXPECT_EQ(sync.events("local_sync://completed"), std::vector<std::string>{"null"});
  EXPECT_EQ(sync.event_names(), (std::vector<std::string>{"local_sync://client_frame", "local_sync://client_frame",
                                                          "local_sync://client_frame", "local_sync://completed",
                                                          "local_sync://server_stopped"}));
  ASSERT_TRUE(sync.log->wait_for("info [LocalSync] Host-Server gestoppt."));
  EXPECT_FALSE(sync.running_flag());
  const auto lines = sync.log->lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "info [LocalSync] Host-Server gestartet auf Port 52840, warte auf Verbindung (TCP + HTTP)...");
  EXPECT_TRUE(lines[1].starts_with("info [LocalSync] Eingehende Verbindung von 127.0.0.1:"));
  EXPECT_EQ(lines[2], "info [LocalSync] Payload-Austausch erfolgreich abgeschlossen!");
  EXPECT_EQ(lines[3], "info [LocalSync] Sitzung erfolgreich abgeschlossen.");
  EXPECT_EQ(lines[4], "info [LocalSync] Host-Server gestoppt.");
  // The port is free again once the host has ended.
  EXPECT_EQ(sync.start_host(), 52840);
}

// A frame large enough to be gathered in a buffer of its own, sent in uneven pieces with the next frame right
// behind it: both arrive whole, and nothing of the second is taken into the first.
TEST(SyncHostTimings, ALargeFrameAndTheFrameBehindItArriveWhole) {
  auto timings = test_timings();
  timings.page_reply = 30s;  // the recorded event's text of the bytes as numbers takes a while under sanitizers
  SyncApp sync(timings);
  const auto port = sync.start_host();
  Peer peer(port);
  std::string big((1 << 20) + 300'005, '\0');  // over the size gathered apart, and past a step boundary
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  Bytes stream = frame(1, big);
  const auto next = frame(2, "after");
  stream.insert(stream.end(), next.begin(), next.end());
  std::thread sender([&] {
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min<std::size_t>(stream.size() - at, 100'000 + at % 7'777);
      peer.send(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                      stream.begin() + static_cast<std::ptrdiff_t>(at + n)));
      at += n;
    }
  });
  const auto first = sync.wait_event("local_sync://client_frame", 1, 30s);
  sender.join();
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first == frame_event(1, big));
  EXPECT_EQ(sync.call("local_sync_host_reply", reply_args(frame(9, "r1"))).json, "null");
  EXPECT_EQ(peer.read(7), frame(9, "r1"));
  EXPECT_EQ(sync.wait_event("local_sync://client_frame", 2), frame_event(2, "after"));
}

TEST_F(SyncHost, ThreeFailuresWithWaitingFramesSendErrorFramesAndEndTheHost) {
  const auto port = sync.start_host();
  const char* expected[] = {"falsche PIN. Verbleibende Versuche: 2", "falsche PIN. Verbleibende Versuche: 1",
                            "Maximale Fehlversuche (3) erreicht. Sitzung abgebrochen."};
  for (int i = 0; i < 3; ++i) {
    Peer peer(port);
    peer.send(frame(1, "pin"));
    ASSERT_TRUE(sync.wait_event("local_sync://client_frame", static_cast<std::size_t>(i + 1)));
    EXPECT_EQ(sync.call("local_sync_host_fail", fail_args("falsche PIN")).json, std::to_string(i + 1));
    EXPECT_EQ(peer.read_to_end(), frame(6, expected[i])) << i;
    ASSERT_TRUE(sync.log->wait_for(std::string("warning [LocalSync] Verbindungsfehler: ") + expected[i]));
  }
  ASSERT_TRUE(sync.wait_event("local_sync://server_stopped"));
  EXPECT_TRUE(sync.log->wait_for("info [LocalSync] Server durch Shutdown-Signal beendet."));
  EXPECT_FALSE(sync.running_flag());
}

TEST_F(SyncHost, FailuresWithNoFrameWaitingOnlyCount) {
  const auto port = sync.start_host();
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(sync.call("local_sync_host_fail", fail_args("")).json, std::to_string(n));
  // The host runs on and serves.
  {
    Peer peer(port);
    peer.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(text_of(peer.read_to_end()), http::status_page_response());
  }
  Peer peer(port);
  peer.send(frame(1, ""));
  ASSERT_TRUE(sync.wait_event("local_sync://client_frame"));
  EXPECT_EQ(sync.call("local_sync_host_fail", fail_args("x")).json, "4");
  EXPECT_EQ(peer.read_to_end(), frame(6, "Maximale Fehlversuche (3) erreicht. Sitzung abgebrochen."));
  ASSERT_TRUE(sync.wait_event("local_sync://server_stopped"));
  // A new start counts from zero; an empty reason leaves the text starting with the full stop.
  const auto again = sync.start_host();
  Peer next(again);
  next.send(frame(1, ""));
  ASSERT_TRUE(sync.wait_event("local_sync://client_frame", 2));
  EXPECT_EQ(sync.call("local_sync_host_fail", fail_args("")).json, "1");
  EXPECT_EQ(next.read_to_end(), frame(6, ". Verbleibende Versuche: 2"));
}

TEST_F(SyncHost, HttpAnswersByteForByte) {
  const auto port = sync.start_host();
  EXPECT_EQ(http::status_page_response().size(), 510u);
  EXPECT_EQ(http::kPreflightResponse.size(), 284u);
  EXPECT_EQ(http::kNoAnswerResponse.size(), 146u);
  EXPECT_EQ(http::reply_header(0).size(), 285u);
  EXPECT_EQ(http::error_header(12).size(), 183u);
  {
    Peer peer(port);
    peer.send("GET /any/where?x HTTP/1.0\r\nHost: x\r\n\r\n");
    EXPECT_EQ(text_of(peer.read_to_end()), http::status_page_response());
  }
  {
    Peer peer(port);
    peer.send("OPTIONS /sync HTTP/1.1\r\nOrigin: http://a\r\nAccess-Control-Request-Method: POST\r\n\r\n");
    EXPECT_EQ(text_of(peer.read_to_end()), http::kPreflightResponse);
  }
  auto post = [&](const Bytes& body, std::string extra = "") {
    std::string request = "POST /sync HTTP/1.1\r\nContent-Type: application/octet-stream\r\ncontent-LENGTH: " +
                          std::to_string(body.size() + extra.size()) + "\r\n\r\n";
    auto peer = std::make_unique<Peer>(port);
    peer->send(request);
    auto whole = body;
    whole.insert(whole.end(), extra.begin(), extra.end());
    peer->send(whole);
    return peer;
  };
  {
    // Surplus body bytes after the frame are read and ignored.
    auto peer = post(frame(3, "hi"), "tail");
    ASSERT_EQ(sync.wait_event("local_sync://client_frame"), frame_event(3, "hi"));
    const Bytes reply = frame(4, "answer");
    sync.call("local_sync_host_reply", reply_args(reply));
    EXPECT_EQ(text_of(peer->read_to_end()), http::reply_header(reply.size()) + text_of(reply));
  }
  {
    auto peer = post(frame(5, "fin"));
    ASSERT_TRUE(sync.wait_event("local_sync://client_frame", 2));
    sync.call("local_sync_host_fail", fail_args("nein"));
    const Bytes error = frame(6, "nein. Verbleibende Versuche: 2");
    EXPECT_EQ(text_of(peer->read_to_end()), http::error_header(error.size()) + text_of(error));
    ASSERT_TRUE(sync.log->wait_for("warning [LocalSync] Verbindungsfehler: nein. Verbleibende Versuche: 2"));
    EXPECT_TRUE(sync.events("local_sync://completed").empty());  // a refused final frame completes nothing
  }
  {
    auto peer = post(frame(1, ""));
    ASSERT_TRUE(sync.wait_event("local_sync://client_frame", 3));
    EXPECT_EQ(text_of(peer->read_to_end()), http::kNoAnswerResponse);
    ASSERT_TRUE(sync.log->wait_for("warning [LocalSync] Verbindungsfehler: Frontend-Timeout bei HTTP-Anfrage"));
    // The late reply finds the exchange gone.
    EXPECT_EQ(sync.call("local_sync_host_reply", reply_args({1})).json,
              "\"Konnte Antwort nicht an TCP-Socket übergeben\"");
  }
  {
    auto peer = post(frame(5, "fin"));
    ASSERT_TRUE(sync.wait_event("local_sync://client_frame", 4));
    sync.call("local_sync_host_reply", reply_args({}));
    EXPECT_EQ(text_of(peer->read_to_end()), http::reply_header(0));
    ASSERT_TRUE(sync.wait_event("local_sync://server_stopped"));
    EXPECT_EQ(sync.events("local_sync://completed").size(), 1u);
  }
}

// Each request ends in one failure line (and no answer on the wire).
TEST_F(SyncHost, HttpRequestsThatFail) {
  const auto port = sync.start_host();
  struct Case {
    std::string request;
    std::string failure;
  };
  const std::string big_header = "GET / HTTP/1.1\r\nX: " + std::string(70'000, 'a');
  const Case cases[] = {
      {"GET / HTTP/1.1\nHost: x\n\n", "Kein gültiger HTTP-Header"},
      {big_header, "HTTP-Header überschreitet 64 KB"},
      {"POST / HTTP/1.1\r\nContent-Length: 67108865\r\n\r\n", "Content-Length überschreitet 64 MB"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "Konnte Frame aus HTTP-Body nicht dekodieren"},
      {"POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n",
       "Konnte Frame aus HTTP-Body nicht dekodieren"},
      {"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n\0\0\0\0"s, "Konnte Frame aus HTTP-Body nicht dekodieren"},
      {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n\0\0\0"s, "Unvollständiger HTTP-Body"},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n\x05\0\0\0\x01"s,
       "Frame-Größe 83886080 übersteigt das 64-MB-Limit"},
  };
  for (const auto& c : cases) {
    sync.log->clear();
    Peer peer(port);
    peer.send(c.request);
    EXPECT_TRUE(peer.read_to_end().empty()) << c.failure;
    EXPECT_TRUE(sync.log->wait_for("warning [LocalSync] Verbindungsfehler: " + c.failure)) << c.failure;
  }
  EXPECT_TRUE(sync.events("local_sync://client_frame").empty());
}

TEST_F(SyncHost, TheFirstBytesPickTheDialect) {
  const auto port = sync.start_host();
  // HTTP only for these exact, case-sensitive prefixes in the first read.
  struct Case {
    std::string first_read;
    std::string rest;  // sent in a later segment
    bool http;
  };
  const Case cases[] = {
      {"GET ", "/ HTTP/1.1\r\n\r\n", true},  {"GET / HTTP/1.1\r\n\r\n", "", true},
      {"GE", "T / HTTP/1.1\r\n\r\n", false}, {"get / HTTP/1.1\r\n\r\n", "", false},
      {"PUT / x\r\n\r\n", "", false},        {"HEAD / x\r\n\r\n", "", false},
      {"POST/ x\r\n\r\n", "", false},        {"OPTIONS\t/ x\r\n\r\n", "", false},
  };
  for (const auto& c : cases) {
    sync.log->clear();
    Peer peer(port);
    peer.send(c.first_read);
    std::this_thread::sleep_for(30ms);  // the rest arrives in a later segment
    peer.send(c.rest);
    auto answer = text_of(peer.read_to_end());
    if (c.http) {
      EXPECT_EQ(answer, http::status_page_response()) << c.first_read;
    } else {
      EXPECT_TRUE(answer.empty()) << c.first_read;
      // Read as a frame header, the letters announce far more than 64 MiB.
      const auto sent = bytes_of(c.first_read + c.rest);
      const std::uint32_t length = std::uint32_t{sent[0]} << 24 | std::uint32_t{sent[1]} << 16 |
                                   std::uint32_t{sent[2]} << 8 | std::uint32_t{sent[3]};
      EXPECT_TRUE(sync.log->wait_for("warning [LocalSync] Verbindungsfehler: Frame-Größe " + std::to_string(length) +
                                     " übersteigt das 64-MB-Limit"))
          << c.first_read;
    }
  }
}

// Held sockets on the range make the start move on, or fail when all ten are taken.
TEST_F(SyncHost, TheStartTakesTheFirstFreePortOfTheRange) {
  auto hold = [](std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // as another program's listener would
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << port;
    EXPECT_EQ(::listen(fd, 1), 0);
    return fd;
  };
  std::vector<int> held{hold(52840)};
  EXPECT_EQ(sync.start_host(), 52841);
  for (std::uint16_t p = 52842; p <= 52848; ++p) held.push_back(hold(p));
  // The running host on 52841 is signalled first; until its listener closes, its port is passed over.
  const auto port = sync.start_host();
  EXPECT_TRUE(port == 52849 || port == 52841) << port;
  ASSERT_TRUE(sync.wait_event("local_sync://server_stopped"));
  EXPECT_EQ(sync.call("stop_local_sync_server").json, "null");
  ASSERT_TRUE(sync.wait_event("local_sync://server_stopped", 2));
  held.push_back(hold(52841));
  held.push_back(hold(52849));
  sync.call("local_sync_host_fail", fail_args("a"));
  auto refused = sync.call("start_local_sync_server", R"({"sessionId":""})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, "\"Kein freier Port im Bereich 52840-52849 verfügbar\"");
  EXPECT_FALSE(sync.running_flag());
  // The refused start still reset the count.
  EXPECT_EQ(sync.call("local_sync_host_fail", fail_args("a")).json, "1");
  for (int fd : held) ::close(fd);
}

TEST(SyncHostTimings, ThePairingWindowEndsTheHost) {
  auto timings = test_timings();
  timings.pairing_window = 300ms;
  SyncApp sync(timings);
  ASSERT_TRUE(sync.start_host());
  ASSERT_TRUE(sync.wait_event("local_sync://server_stopped"));
  EXPECT_EQ(sync.events("local_sync://error"), std::vector<std::string>{"\"Pairing-Zeitfenster abgelaufen\""});
  EXPECT_EQ(sync.event_names(), (std::vector<std::string>{"local_sync://error", "local_sync://server_stopped"}));
  EXPECT_FALSE(sync.running_flag());
  ASSERT_TRUE(sync.log->wait_for("info [LocalSync] Host-Server gestoppt."));
  const auto lines = sync.log->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "warning [LocalSync] Pairing-Timeout (120s) abgelaufen.");
}

// A connection being served runs to its end; the window and a stop act only at the next wait.
TEST(SyncHostTimings, StopAndWindowActBetweenConnections) {
  auto timings = test_timings();
  timings.pairing_window = 600ms;
  timings.page_reply = 2s;
  timings.transfer = 2s;
  SyncApp sync(timings);
  const auto port = sync.start_host();
  Peer peer(port);
  peer.send(frame(1, "a"));
  ASSERT_TRUE(sync.wait_event("local_sync://client_frame"));
  EXPECT_EQ(sync.call("stop_local_sync_server").json, "null");
  EXPECT_EQ(sync.call("stop_local_sync_server").json, "null");
  std::this_thread::sleep_for(700ms);  // past the window too
  EXPECT_TRUE(sync.events("local_sync://server_stopped").empty());
  sync.call("local_sync_host_reply", reply_args(frame(2, "b")));
  EXPECT_EQ(peer.read(6), frame(2, "b"));
  peer.close();
  ASSERT_TRUE(sync.wait_event("local_sync://server_stopped"));
  // The loop head found the window passed before the stop could be seen.
  EXPECT_EQ(sync.event_names(), (std::vector<std::string>{"local_sync://client_frame", "local_sync://error",
                                                          "local_sync://server_stopped"}));
}

TEST(SyncHostTimings, ARestartEndsTheOldHostAndItsWaitingConnection) {
  auto timings = test_timings();
  timings.page_reply = 3s;
  timings.transfer = 3s;
  SyncApp sync(timings);
  const auto first = sync.start_host();
  Peer old_peer(first);
  old_peer.send(frame(1, "old"));
  ASSERT_TRUE(sync.wait_event("local_sync://client_frame"));
  // The old host still holds its port while it serves, so the new one takes the next.
  const auto second = sync.start_host();
  EXPECT_EQ(second, first + 1);
  Peer new_peer(second);
  new_peer.send(frame(1, "new"));
  ASSERT_EQ(sync.wait_event("local_sync://client_frame", 2), frame_event(1, "new"));
  // The new frame's channel replaced the old one: the old wait ends at once without an answer.
  EXPECT_TRUE(old_peer.read_to_end().empty());
  ASSERT_TRUE(
      sync.log->wait_for("warning [LocalSync] Verbindungsfehler: Keine Antwort vom Frontend erhalten (Timeout)"));
  ASSERT_TRUE(sync.wait_event("local_sync://server_stopped"));
  // The old task's end leaves the flag to the new host, which a stop can still reach.
  EXPECT_TRUE(sync.running_flag());
  sync.call("local_sync_host_reply", reply_args(frame(7, "")));
  EXPECT_EQ(new_peer.read(5), frame(7, ""));
  new_peer.close();
  EXPECT_EQ(sync.call("stop_local_sync_server").json, "null");
  ASSERT_TRUE(sync.wait_event("local_sync://server_stopped", 2));
  EXPECT_FALSE(sync.running_flag());
}

TEST(SyncHostTimings, HostilePeersLeaveTheHostServing) {
  auto timings = test_timings();
  timings.transfer = 15ms;
  timings.header_read = 15ms;
  timings.page_reply = 15ms;
  timings.pairing_window = 60s;
  SyncApp sync(timings);
  const auto port = sync.start_host();
  const auto fds_before = open_fds();
  const Bytes oversized = {0x7F, 0xFF, 0xFF, 0xFF, 1};
  const Bytes half = [] {
    auto f = frame(1, std::string(100, 'x'));
    f.resize(40);
    return f;
  }();
  std::mt19937 random(7);
  for (int i = 0; i < 1000; ++i) {
    Peer peer(port, 2s);
    ASSERT_TRUE(peer.connected());
    switch (i % 5) {
      case 0: {  // garbage
        Bytes junk(1 + random() % 300);
        for (auto& b : junk) b = static_cast<std::uint8_t>(random());
        peer.send(junk);
        break;
      }
      case 1: peer.send(oversized); break;
      case 2: peer.send(half); break;  // then silence until the read limit
      case 3: break;                   // silent peer: the first read times out
      default: peer.send("POST / HTTP/1.1\r\nContent-Le"); break;  // early close inside a header
    }
    if (i % 5 == 2 || i % 5 == 3) {
      EXPECT_TRUE(peer.read_to_end().empty());
    }
  }
  // Still serving, and nothing kept open.
  Peer peer(port);
  peer.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(text_of(peer.read_to_end()), http::status_page_response());
  peer.close();
  EXPECT_TRUE(sync.running_flag());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(open_fds(), fds_before);
  EXPECT_EQ(sync.call("stop_local_sync_server").json, "null");
  ASSERT_TRUE(sync.wait_event("local_sync://server_stopped", 1, 10s));
  // The listener is closed with the task.
  EXPECT_FALSE(Peer(port).connected());
}

// A peer that sends frames and never reads: the replies, written where the page answers while the socket takes
// them, fill it; the rest of one waits under the transfer limit, and the connection ends with the write's error.
TEST(SyncHostTimings, RepliesThePeerNeverReadsEndTheConnectionAtTheTransferLimit) {
  auto timings = test_timings();
  timings.transfer = 300ms;
  timings.pairing_window = 60s;
  SyncApp sync(timings);
  const auto port = sync.start_host();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);  // before the connect: the window never grows
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const Bytes request = frame(1, "q");
  const Bytes reply = frame(2, std::string(60 * 1024, 'r'));
  const std::string args = R"({"replyFrame":)" + shell::bridge::bytes_reference(0) + "}";
  std::size_t answered = 0;
  while (answered < 400) {
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    if (!sync.wait_event("local_sync://client_frame", answered + 1, 1s)) break;  // the host is stuck writing
    auto done = sync.running().desktop().invoke_raw("main", "local_sync_host_reply", args, {reply});
    ASSERT_EQ(test_support::wait(std::move(done)).json, "null");
    ++answered;
  }
  EXPECT_GT(answered, 1u);
  EXPECT_LT(answered, 400u);
  EXPECT_TRUE(
      sync.log->wait_for("warning [LocalSync] Verbindungsfehler: Schreibfehler: Connection timed out (os error 110)"));
  ::close(fd);
  Peer peer(port);
  peer.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(text_of(peer.read_to_end()), http::status_page_response());
}

TEST_F(SyncHost, CommandsRefuseBadArguments) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"start_local_sync_server", "{}",
       "invalid args `sessionId` for command `start_local_sync_server`: command start_local_sync_server missing "
       "required key sessionId"},
      {"local_sync_host_reply", R"({"replyFrame":"ab"})",
       "invalid args `replyFrame` for command `local_sync_host_reply`: invalid type: string \"ab\", expected a "
       "sequence"},
      {"local_sync_host_fail", R"({"reason":1})",
       "invalid args `reason` for command `local_sync_host_fail`: invalid type: integer `1`, expected a string"},
      {"local_sync_send_frame", R"({"frame":[1]})",
       "invalid args `target` for command `local_sync_send_frame`: command local_sync_send_frame missing required "
       "key target"},
  };
  for (const auto& c : cases) {
    auto answer = sync.call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.json, nlohmann::json(c.error).dump()) << c.command;
  }
  EXPECT_FALSE(sync.running_flag());
}

TEST_F(SyncHost, LanAddressIsOneText) {
  auto answer = sync.call("get_local_lan_ips");
  ASSERT_TRUE(answer.ok);
  auto ips = nlohmann::json::parse(answer.json);
  ASSERT_EQ(ips.size(), 1u);
  const auto ip = ips[0].get<std::string>();
  in_addr parsed{};
  EXPECT_EQ(::inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
  EXPECT_TRUE(ip == "127.0.0.1" || !ip.starts_with("127.")) << ip;
  auto info = nlohmann::json::parse(sync.call("start_local_sync_server", R"({"sessionId":"x"})").json);
  EXPECT_EQ(info.dump(), nlohmann::json({{"port", 52840}, {"ips", ips}}).dump());
}

}  // namespace
