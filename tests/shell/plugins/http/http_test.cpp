/*
 * Tests the http plugin's fetch commands against a loopback TinyServer, with a ScopedAuthority
 * that hands the plugin its URL scope. fetch checks its arguments, then the scope, and answers
 * with a bare request id. fetch_send performs the request and returns the head with a separate
 * body id, and fetch_read_body returns the bytes once. Every id is used up by the step that
 * consumes it. A redirect target is checked against the scope again, and cancelling answers a
 * pending send at once.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/core/access.hpp"
#include "shell/plugins/http/http_plugin.hpp"
#include "tests/support/running_app.hpp"

namespace {

using Json = nlohmann::json;

// Answers "/ok…" with 200 "hello" ("/ok-slow" half a second later) and "/ok-redirect" with a redirect to
// "/elsewhere", one request per connection,
// on an ephemeral loopback port; stops with the test.
class TinyServer {
 public:
  // The zero-initialised address has port 0, so the kernel picks a free port. getsockname then
  // writes that port back into the same address.
  TinyServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread starts last, so fd_ and port_ are already set when serve reads them.
    thread_ = std::thread([this] { serve(); });
  }
  // Setting stop_ ends serve within one 50 ms poll. Joining before close keeps serve from touching
  // a closed descriptor.
  ~TinyServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // A timed poll instead of a blocking accept lets the loop check stop_ again.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      char buf[4096];
      // Only one recv is made, so the request line has to arrive in the first read. On a read
      // error or closed connection (n <= 0) the request is empty and gets the 200 answer.
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      const std::string request(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
      // The trailing space matches the path exactly. The 500 ms delay gives fetch_cancel time to
      // act while the send is still waiting.
      if (request.starts_with("GET /ok-slow ")) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const std::string response =
          request.starts_with("GET /ok-redirect ")
              ? "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
              : "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
      ::send(c, response.data(), response.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Admits every local caller and gives the stored scope only to the "http" plugin.
class ScopedAuthority final : public shell::AccessAuthority {
 public:
  explicit ScopedAuthority(std::optional<shell::Json> scope) : scope_(std::move(scope)) {}
  bool admits(std::string_view, std::string_view, std::string_view, const shell::CallerOrigin& o) const override {
    return o.local();
  }
  bool app_commands_checked() const override { return false; }
  const shell::Json* plugin_scope(std::string_view plugin) const override {
    // With no scope this returns nullptr, and the first test shows that every URL is then refused.
    return plugin == "http" && scope_ ? &*scope_ : nullptr;
  }

 private:
  std::optional<shell::Json> scope_;
};

struct HttpPlugin : ::testing::Test {
  // Each call isolates the user folders and builds a fresh app that has only the http plugin.
  std::unique_ptr<test_support::RunningApp> start(std::optional<shell::Json> scope) {
    test_support::isolate_user_folders();
    auto ctx = test_support::one_window_context("Test", "test.http");
    ctx.authority = std::make_shared<ScopedAuthority>(std::move(scope));
    shell::Builder b;
    b.plugin(shell::plugins::http_plugin());
    return std::make_unique<test_support::RunningApp>(std::move(b), std::move(ctx));
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server.port()) + path; }
  static std::string fetch_args(const std::string& url) { return Json{{"clientConfig", {{"url", url}}}}.dump(); }
  // fetch answers with a bare number, so request.json can be spliced in as the id.
  static std::string rid(const std::string& id) { return R"({"rid":)" + id + "}"; }
  TinyServer server;
};

TEST_F(HttpPlugin, WithoutAScopeEveryAddressIsRefusedAfterItsArgumentsAreChecked) {
  auto app = start(std::nullopt);
  EXPECT_EQ(app->call("main", "plugin:http|fetch", fetch_args(url("/ok"))).json,
            "\"url not allowed on the configured scope: " + url("/ok") + "\"");
  const std::string prefix = "invalid args `clientConfig` for command `plugin:http|fetch`: ";
  const std::pair<Json, std::string> bad[] = {
      {Json::object(), prefix + "command plugin:http|fetch missing required key clientConfig"},
      {{{"clientConfig", 1}}, prefix + "expected an object"},
      {{{"clientConfig", {{"method", "GET"}}}}, prefix + "\"url\" must be a string"},
      {{{"clientConfig", {{"url", url("/")}, {"method", "GE T"}}}}, prefix + "\"method\" must be an HTTP method"},
      {{{"clientConfig", {{"url", url("/")}, {"headers", {{"x-a", "b\r\nc"}}}}}},
       prefix + "\"headers\" must be an array of [name, value] pairs"},
      {{{"clientConfig", {{"url", url("/")}, {"data", {1, 256}}}}}, prefix + "\"data\" must be an array of bytes"},
      {{{"clientConfig", {{"url", "no address"}}}}, "url is not valid: no address"},
      {{{"clientConfig", {{"url", "ftp://127.0.0.1/"}}}}, "url scheme is not supported: ftp"},
  };
  for (const auto& [args, text] : bad)
    EXPECT_EQ(app->call("main", "plugin:http|fetch", args.dump()).json, Json(text).dump());
  // An unknown id (7) fails each id command. With no arguments at all, the failure names the
  // missing rid.
  for (const char* command : {"fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}) {
    EXPECT_FALSE(app->call("main", std::string("plugin:http|") + command, rid("7")).ok) << command;
    EXPECT_TRUE(app->call("main", std::string("plugin:http|") + command).json.starts_with("\"invalid args `rid`"));
  }
}

TEST_F(HttpPlugin, AnAdmittedRequestIsSentReadAndItsResourcesEnd) {
  // The wildcard port and the "/ok*" path admit /ok, /ok-slow and /ok-redirect, but not /other or
  // /elsewhere.
  auto app = start(shell::Json{{"allow", {{{"url", "http://127.0.0.1:*/ok*"}}}}});
  auto request = app->call("main", "plugin:http|fetch", fetch_args(url("/ok")));
  ASSERT_TRUE(request.ok) << request.json;
  auto response = app->call("main", "plugin:http|fetch_send", rid(request.json));
  ASSERT_TRUE(response.ok) << response.json;
  const Json head = Json::parse(response.json);
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["statusText"], "OK");
  EXPECT_EQ(head["url"], url("/ok"));
  EXPECT_TRUE(std::find(head["headers"].begin(), head["headers"].end(), Json{"Content-Type", "text/plain"}) !=
              head["headers"].end())
      << head["headers"];
  // The head carries its own body id, separate from the request id.
  const std::string body = std::to_string(head["rid"].get<std::uint64_t>());
  // The body comes back as a JSON array of byte values for "hello". A second read fails because
  // the body id is used up.
  EXPECT_EQ(app->call("main", "plugin:http|fetch_read_body", rid(body)).json, "[104,101,108,108,111]");
  EXPECT_EQ(app->call("main", "plugin:http|fetch_read_body", rid(body)).json,
            "\"no response body with the id " + body + "\"");
  EXPECT_EQ(app->call("main", "plugin:http|fetch_send", rid(request.json)).json,
            "\"no request with the id " + request.json + "\"");

  // A redirect leaves the scope: refused with the target's address.
  auto redirected = app->call("main", "plugin:http|fetch", fetch_args(url("/ok-redirect")));
  // The redirect is followed, and its target is refused because it is outside the scope.
  EXPECT_EQ(app->call("main", "plugin:http|fetch_send", rid(redirected.json)).json,
            "\"url not allowed on the configured scope: " + url("/elsewhere") + "\"");

  // Cancelled before it is sent: gone.
  auto cancelled = app->call("main", "plugin:http|fetch", fetch_args(url("/ok")));
  EXPECT_EQ(app->call("main", "plugin:http|fetch_cancel", rid(cancelled.json)).json, "null");
  EXPECT_FALSE(app->call("main", "plugin:http|fetch_send", rid(cancelled.json)).ok);
  // Cancelled while it is under way: the waiting send is answered at once, the late response is dropped.
  auto slow = app->call("main", "plugin:http|fetch", fetch_args(url("/ok-slow")));
  // invoke starts the send without waiting, so the cancel below reaches it while it is still
  // pending.
  auto sending = app->desktop().invoke("main", "plugin:http|fetch_send", rid(slow.json));
  EXPECT_EQ(app->call("main", "plugin:http|fetch_cancel", rid(slow.json)).json, "null");
  // The 300 ms limit is shorter than the server's 500 ms delay, so this answer can only come from
  // the cancel.
  EXPECT_EQ(test_support::wait(std::move(sending), std::chrono::milliseconds(300)).json, "\"request cancelled\"");
  // Waits past the server's delay so the late response has arrived, and been dropped, before the
  // app is used again.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(app->call("main", "plugin:http|fetch", fetch_args(url("/other"))).json,
            "\"url not allowed on the configured scope: " + url("/other") + "\"");
}

}  // namespace
