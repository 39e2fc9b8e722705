// The real program under Xvfb: the page starts the sync host through the bridge, sees a device's frames as
// events and answers them through the bridge, down to the end of the session.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/e2e/harness.hpp"
#include "tests/support/e2e_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Each client frame is answered with a frame of type 9 carrying the payload reversed; the final frame with a
// final frame. Every sync event is posted back.
constexpr const char* kPage = R"html(<!doctype html>
<meta charset="utf-8"><title>sync e2e</title>
<script>
const post = (name, value) => fetch("/report/" + name, {method: "POST", body: JSON.stringify(value)});
const seen = [];
window.addEventListener("load", async () => {
  const S = window.__SHELL__;
  if (!S) { post("started", {error: "no bridge"}); return; }
  await S.listen("local_sync://client_frame", async e => {
    seen.push(["client_frame", e.payload]);
    const body = e.payload.body.slice().reverse();
    const type = e.payload.frame_type === 5 ? 5 : 9;
    const reply = [0, 0, (body.length >> 8) & 255, body.length & 255, type, ...body];
    seen.push(["reply", await S.invoke("local_sync_host_reply", {replyFrame: reply})]);
  });
  await S.listen("local_sync://completed", e => seen.push(["completed", e.payload]));
  await S.listen("local_sync://server_stopped", e => {
    seen.push(["server_stopped", e.payload]);
    // The last reply's own answer may still be on its way.
    setTimeout(() => post("events", seen), 300);
  });
  try {
    post("started", await S.invoke("start_local_sync_server", {sessionId: "e2e"}));
  } catch (e) {
    post("started", {error: String(e)});
  }
});
</script>
<p>sync e2e</p>)html";

// A frame is two zero bytes, the payload length as two big-endian bytes, a type byte, then the
// payload. For example, frame(1, "abc") is {0, 0, 0, 3, 1, 'a', 'b', 'c'}, 8 bytes. Lengths above
// 65535 keep only their low 16 bits.
Bytes frame(std::uint8_t type, const std::string& payload) {
  Bytes out(5 + payload.size());
  out[2] = static_cast<std::uint8_t>(payload.size() >> 8);
  out[3] = static_cast<std::uint8_t>(payload.size());
  out[4] = type;
  std::copy(payload.begin(), payload.end(), out.begin() + 5);
  return out;
}

class LocalSyncE2e : public test_support::E2eFixture {
 protected:
  LocalSyncE2e() : E2eFixture("vorlix-sync-e2e", VORLIX_E2E_PORT) {}
  void SetUp() override {
    E2eFixture::SetUp();
    // The page is set only when the base fixture neither skipped nor failed.
    if (IsSkipped() || HasFatalFailure()) return;
    server_->page("/", kPage);
  }
};

TEST_F(LocalSyncE2e, ThePageAnswersADevicesFramesThroughTheBridge) {
  e2e::Program program(VORLIX_E2E_PROGRAM, {}, env(), root_, "sync");

  // The 60 s cover the program's start, the page load and the bridge call that starts the host.
  auto started = server_->report("started", 60s);
  ASSERT_TRUE(started) << program.err();
  const auto info = Json::parse(*started);
  ASSERT_TRUE(info.contains("port")) << *started;
  const auto port = info["port"].get<std::uint16_t>();
  // The port must lie in 52840 to 52849, and the host must report exactly one address.
  EXPECT_GE(port, 52840);
  EXPECT_LE(port, 52849);
  ASSERT_EQ(info["ips"].size(), 1u);

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The 20 s receive timeout makes a missing answer fail the test instead of hanging it.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The whole frame is sent, then exactly `expect` bytes are read. A timeout or a close leaves
  // fewer bytes, so the comparison fails. 8 is the 5 header bytes plus "cba".
  auto exchange = [&](const Bytes& out, std::size_t expect) {
    (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    Bytes in(expect);
    std::size_t got = 0;
    while (got < expect) {
      const auto n = ::recv(fd, in.data() + got, expect - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    in.resize(got);
    return in;
  };
  EXPECT_EQ(exchange(frame(1, "abc"), 8), frame(9, "cba"));
  // A type 5 frame is answered with type 5, which is the final frame, so the host then completes
  // the session and stops.
  EXPECT_EQ(exchange(frame(5, "xy"), 7), frame(5, "yx"));
  ::close(fd);

  // The page posts its events only 300 ms after server_stopped.
  auto events = server_->report("events", 30s);
  ASSERT_TRUE(events);
  // The answers to the page's own reply calls race the host's events; the events keep their order.
  Json order = Json::array();
  int replies = 0;
  for (const auto& entry : Json::parse(*events)) {
    // Each reply entry is the null result of the page's own reply call; these are counted apart
    // because their position races the host's events.
    if (entry[0] == "reply") {
      EXPECT_EQ(entry[1], nullptr);
      ++replies;
    } else {
      order.push_back(entry);
    }
  }
  EXPECT_EQ(replies, 2);
  // The bodies 97, 98, 99 are "abc" and 120, 121 are "xy", the payloads sent above, in sending
  // order.
  EXPECT_EQ(order, Json::parse(R"([["client_frame",{"frame_type":1,"body":[97,98,99]}],)"
                               R"(["client_frame",{"frame_type":5,"body":[120,121]}],)"
                               R"(["completed",null],["server_stopped",null]])"));
  // The host's success line on stdout confirms that the session ended normally.
  EXPECT_TRUE(program.wait_for_output("[LocalSync] Sitzung erfolgreich abgeschlossen.", 10s)) << program.out();
  program.stop();
}

}  // namespace
