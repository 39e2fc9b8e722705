// The HTTP client's own rules against a real HTTPS server on loopback: methods and headers as given, redirects,
// credentials across hosts, a body cut short and the roots it trusts.
#include "platform/http/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "tests/support/dav_server.hpp"

namespace {

using platform::http::ClientOptions;
using platform::http::Response;
using Body = std::optional<std::vector<std::uint8_t>>;

// A fixed Authorization value; the tests check only that it arrives unchanged or is dropped.
constexpr const char* kAuth = "Basic dXNlcjpwYXNz";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Turns success into "status N" so a status and an error text can be compared as one string.
std::string outcome(const platform::Result<Response>& r) {
  return r ? "status " + std::to_string(r->status) : r.error();
}

class HttpClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dav_.start(); }
  static void TearDownTestSuite() { dav_.stop(); }

  // The server is shared by the whole suite; a test is skipped when the server gives a skip
  // reason, and fails when it did not start.
  void SetUp() override {
    if (!dav_.skip_reason.empty()) GTEST_SKIP() << dav_.skip_reason;
    ASSERT_TRUE(dav_.server) << dav_.start_error;
    server_ = dav_.server.get();
  }

  static platform::Result<Response> call(std::string url, std::string method, std::string auth, Body body,
                                         const ClientOptions& options) {
    // The authorization header is always sent, even when empty; content-type is added only when
    // there is a body.
    platform::http::Request request{std::move(method), std::move(url), {{"authorization", std::move(auth)}}, {}, {}};
    if (body) request.headers.push_back({"content-type", "application/octet-stream"});
    request.body = std::move(body);
    // The promise is shared with the callback, so the callback can still set it after call has
    // given up waiting.
    auto promise = std::make_shared<std::promise<platform::Result<Response>>>();
    auto answer = promise->get_future();
    platform::http::send(
        std::move(request), nullptr, [promise](platform::Result<Response> r) { promise->set_value(std::move(r)); },
        options);
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      return platform::fail("no answer within 30 s");
    }
    return answer.get();
  }

  static platform::Result<Response> request(std::string_view path, std::string method, std::string auth = kAuth,
                                            Body body = std::nullopt) {
    return call(server_->url(path), std::move(method), std::move(auth), std::move(body), server_->client_options());
  }

  // The echo script's answer as "key=value" lines.
  static std::string echo_field(const Response& r, std::string_view key) {
    return vorlix_test::echo_field(text(r.body), key);
  }

  static inline vorlix_test::SuiteServer dav_;
  static inline vorlix_test::DavServer* server_ = nullptr;
};

TEST_F(HttpClient, MethodIsSentInTheGivenCase) {
  // Lower, mixed and upper case methods must reach the server exactly as given, which the access
  // log confirms.
  for (const char* method : {"get", "Propfind", "X-CUSTOM"}) {
    auto r = request("/cgi/echo", method);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(echo_field(*r, "method"), method);
    EXPECT_TRUE(server_->access_log_has(std::string("\"") + method + " /cgi/echo HTTP/1.1\"")) << server_->access_log();
  }
}

TEST_F(HttpClient, DefaultHeadersAndAnEmptyAuthorization) {
  auto r = request("/cgi/echo?empty-auth", "GET", "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(echo_field(*r, "auth"), "");  // present, empty
  EXPECT_EQ(echo_field(*r, "accept"), "*/*");
  EXPECT_EQ(echo_field(*r, "accept_encoding"), "<absent>");
  EXPECT_TRUE(server_->access_log_has("\"GET /cgi/echo?empty-auth HTTP/1.1\" 200 auth=\"\"")) << server_->access_log();

  r = request("/cgi/echo", "GET", kAuth);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(echo_field(*r, "auth"), kAuth);
}

// Starting from /chain/1 the chain ends after ten redirects; starting from /chain/0 needs one
// more, and the error names the URL where the client stopped.
TEST_F(HttpClient, TenRedirectsAreFollowedAndTheEleventhIsAnError) {
  auto r = request("/chain/1", "GET");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(text(r->body), "end of chain");

  EXPECT_EQ(outcome(request("/chain/0", "GET")),
            "error following redirect for url (" + server_->url("/chain/10") + ")");
}

// 301, 302 and 303 turn any method into GET and drop the body and its content-type; 307 and 308
// keep the method as given, even in lower case, and keep the body. On the same host, authorization
// is kept in every case.
TEST_F(HttpClient, RedirectsChangeMethodAndBodyByStatus) {
  struct Case {
    const char* path;
    const char* method;
    const char* to_method;
    bool keeps_body;
  } cases[] = {
      {"/redir/301", "PUT", "GET", false},      {"/redir/302", "POST", "GET", false},
      {"/redir/303", "PROPFIND", "GET", false}, {"/redir/302", "get", "GET", false},
      {"/redir/307", "PUT", "PUT", true},       {"/redir/308", "PROPFIND", "PROPFIND", true},
      {"/redir/307", "mkcol", "mkcol", true},
  };
  for (const auto& c : cases) {
    auto r = request(c.path, c.method, kAuth, bytes("payload"));
    ASSERT_TRUE(r) << c.path << " " << r.error();
    EXPECT_EQ(r->status, 200) << c.path;
    EXPECT_EQ(echo_field(*r, "method"), c.to_method) << c.path << " " << c.method;
    EXPECT_EQ(echo_field(*r, "body"), c.keeps_body ? "payload" : "") << c.path;
    EXPECT_EQ(echo_field(*r, "content_type"), c.keeps_body ? "application/octet-stream" : "<absent>") << c.path;
    EXPECT_EQ(echo_field(*r, "auth"), kAuth) << c.path;
  }
  // HEAD stays HEAD through 301-303.
  auto r = request("/redir/303?head", "HEAD");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body.empty());
  EXPECT_TRUE(server_->access_log_has("\"HEAD /cgi/echo?head HTTP/1.1\"")) << server_->access_log();
}

// Authorization is kept only when host and port both match the original request.
TEST_F(HttpClient, AuthorizationIsDroppedWhenHostOrPortChanges) {
  const std::pair<const char*, const char*> cases[] = {
      {"/redir/same-host", kAuth},
      {"/redir/other-host", "<absent>"},
      {"/redir/other-port", "<absent>"},
      {"/asis/relative.asis", kAuth},  // a relative Location resolves against the request's address
  };
  for (auto [path, auth] : cases) {
    auto r = request(path, "GET");
    ASSERT_TRUE(r) << path << " " << r.error();
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(echo_field(*r, "method"), "GET") << path;
    EXPECT_EQ(echo_field(*r, "auth"), auth) << path;
  }
}

TEST_F(HttpClient, BodyCutShortIsADecodingError) {
  // The nph script sends fewer body bytes than the response announces.
  EXPECT_EQ(outcome(request("/cgi/nph-short", "GET")), "error decoding response body");
}

TEST_F(HttpClient, OnlyTheSystemRootsAreTrustedByDefault) {
  ClientOptions options = server_->client_options();
  // Clearing the extra CA file leaves only the system roots, which do not include the test
  // server's certificate, so sending fails.
  options.extra_ca_file.clear();
  EXPECT_EQ(outcome(call(server_->url("/dav/"), "GET", kAuth, std::nullopt, options)),
            "error sending request for url (" + server_->url("/dav/") + ")");
}

}  // namespace
