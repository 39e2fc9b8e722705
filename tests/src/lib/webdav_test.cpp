// The page's WebDAV command as a page calls it: the program's own builder on the headless backend, against the
// real HTTPS server on loopback. The HTTP client's own rules are tested in tests/platform/http.
#include "src/lib/webdav.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

#include <arpa/inet.h>

#include "platform/json/byte_array.hpp"
#include "platform/json/json_text.hpp"
#include "shell/bridge/byte_refs.hpp"
#include "src/config/app_context.hpp"
#include "src/lib/address_guard.hpp"
#include "src/lib/run.hpp"
#include "src/lib/webdav_value.hpp"
#include "tests/support/dav_server.hpp"
#include "tests/support/running_app.hpp"

namespace {

using platform::http::ClientOptions;
using vorlix_lib::WebdavResult;
using Body = std::optional<std::vector<std::uint8_t>>;

// The command's exact rejection texts, compared whole: the first answers any URL that is not
// https, the second any host or connection address in a refused range.
constexpr const char* kHttpsOnly = "Nur HTTPS-URLs sind erlaubt";
constexpr const char* kPrivate = "Private oder lokale URLs sind nicht erlaubt";
// Passed as the auth argument in most calls; these tests only need it to be a valid header value,
// unlike the values in AuthThatIsNoHeaderValueIsABuilderError.
constexpr const char* kAuth = "Basic dXNlcjpwYXNz";

// Byte-for-byte conversions with no encoding step, so bytes such as 0 or 255 survive both ways.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Read in binary so PUT bytes such as 13,10 compare unchanged; a file that cannot be opened yields
// an empty string rather than an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The program with its command table, its client settings the test's.
class Proxy {
 public:
  // User folders are isolated before make_builder runs, so everything the builder and app context
  // set up sees the isolated folders.
  Proxy() {
    test_support::isolate_user_folders();
    auto builder = vorlix_lib::make_builder();
    builder.args({"/usr/bin/vorlix"});
    builder.manage<vorlix_lib::WebdavClientSettings>();
    app_ = std::make_unique<test_support::RunningApp>(std::move(builder), vorlix_lib::build_app_context());
    // settings_ stays null when the app failed to start; running() reports that and build_error()
    // says why.
    if (app_->running()) settings_ = app_->app().state<vorlix_lib::WebdavClientSettings>();
  }
  const std::string& error() const { return app_->build_error(); }
  bool running() const { return settings_ != nullptr; }

  // "webdav_request" from the main window's page; its answer as the page sees it, or the rejection's text.
  platform::Result<std::string> call_text(std::string_view url, std::string_view method, std::string_view auth,
                                          const Body& body, const ClientOptions& options) {
    {
      // Written only between calls that want other settings: the command's task reads them after this.
      std::lock_guard lock(mutex_);
      // Only these three fields are compared; with identical options nothing is written, so the
      // concurrent calls in ConcurrentCallsAllComplete never write while a task is reading.
      auto& current = settings_->options;
      if (current.extra_ca_file != options.extra_ca_file || current.connect_to != options.connect_to ||
          current.loopback_unchecked != options.loopback_unchecked) {
        // A change in any of the three replaces the whole options object, not just the field that
        // differed.
        current = options;
      }
    }
    // The auth text is quoted as given, control characters included, so the command itself must
    // reject values like "a\r\nb".
    std::string args = "{\"url\":" + platform::json::quote(url) + ",\"method\":" + platform::json::quote(method) +
                       ",\"auth\":" + platform::json::quote(auth);
    // No body gives no "body" key, while an empty vector gives "body":[];
    // BodyHeadersOnlyWhenABodyIsGiven depends on the difference.
    if (body) args += ",\"body\":" + platform::json::byte_array_json(*body);
    args += '}';
    auto answer =
        test_support::wait(app_->desktop().invoke("main", "webdav_request", std::move(args)), std::chrono::seconds(30));
    // A rejection arrives as a JSON string; its decoded text becomes the error that tests compare
    // with kPrivate or kHttpsOnly.
    if (!answer.ok) return platform::fail(shell::Json::parse(answer.json).get<std::string>());
    // Success returns the answer's JSON text unparsed, so JsonAnswerIsTheResultsText can compare
    // it character for character.
    return std::move(answer.json);
  }

 private:
  std::unique_ptr<test_support::RunningApp> app_;
  // Points into the app's own state and stays valid only while app_ lives.
  vorlix_lib::WebdavClientSettings* settings_ = nullptr;
  // Guards the writes to settings_->options, since calls come from several std::async threads.
  std::mutex mutex_;
};

// A resolved answer's text read back: [status,[n,…]].
platform::Result<WebdavResult> read_answer(const std::string& json) {
  // Example "[404,[60,104]]": 404 is read as the status, ",[" is skipped, then 60 and 104 are read
  // up to the inner "]", and the outer "]" must be the last character.
  WebdavResult result;
  const char* p = json.data();
  const char* const end = p + json.size();
  // Every malformed input fails with its first 40 characters instead of throwing.
  if (p == end || *p++ != '[') return platform::fail("not an answer: " + json.substr(0, 40));
  auto [after, ec] = std::from_chars(p, end, result.status);
  // At least three characters must follow the status, for ",[" and one more, so the *p read on the
  // next lines stays inside the text.
  if (ec != std::errc() || end - after < 3 || after[0] != ',' || after[1] != '[') {
    return platform::fail("not an answer: " + json.substr(0, 40));
  }
  p = after + 2;
  // For "[207,[]]" p already points at "]", so the loop never runs and the body stays empty.
  for (bool more = *p != ']'; more;) {
    std::uint8_t b = 0;
    // Reading into uint8_t makes from_chars refuse values above 255 and any minus sign, so each
    // element must be a real byte.
    auto [next, err] = std::from_chars(p, end, b);
    // Checking next == end before dereferencing keeps a cut-off array from reading past the text.
    if (err != std::errc() || next == end || (*next != ',' && *next != ']')) {
      return platform::fail("not a byte array: " + json.substr(0, 40));
    }
    result.body.push_back(b);
    more = *next == ',';
    p = next;
    if (more) ++p;
  }
  ++p;  // the array's "]"
  // Anything after the outer "]" is refused, so trailing text fails too.
  if (p + 1 != end || *p != ']') return platform::fail("not an answer: " + json.substr(0, 40));
  return result;
}

// Each derived suite runs SetUpTestSuite once, so one Proxy (one running app) is shared by all
// tests of that suite and torn down after them.
class ProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { proxy_ = std::make_unique<Proxy>(); }
  static void TearDownTestSuite() { proxy_.reset(); }
  // Failing here with the build error keeps tests from reaching a null settings_.
  void SetUp() override { ASSERT_TRUE(proxy_->running()) << proxy_->error(); }

  // A rejection is passed on with its text unchanged; a resolved answer that does not parse also
  // becomes an error, starting "not an answer" or "not a byte array".
  static platform::Result<WebdavResult> call(std::string url, std::string method, std::string auth, Body body,
                                             const ClientOptions& options) {
    auto answer = proxy_->call_text(url, method, auth, body, options);
    if (!answer) return platform::fail(std::move(answer.error()));
    return read_answer(*answer);
  }
  // The same call, with the answer's raw JSON text.
  static platform::Result<std::string> call_json(std::string url, std::string method, std::string auth, Body body,
                                                 const ClientOptions& options) {
    return proxy_->call_text(url, method, auth, body, options);
  }

  static inline std::unique_ptr<Proxy> proxy_;
};

// Anything that would leave the machine goes to a closed loopback port instead.
ClientOptions loopback_only() {
  ClientOptions options;
  options.connect_to.push_back("::127.0.0.1:" + std::to_string(vorlix_test::closed_port()));
  options.loopback_unchecked = true;
  return options;
}

// Collapses a result to one comparable string; a 404 answer becomes "status 404", which can never
// equal a rejection text.
std::string outcome(const platform::Result<WebdavResult>& r) {
  return r ? "status " + std::to_string(r->status) : r.error();
}

// The reference encoding: expand_byte_arrays turns the value's byte array into the decimal list
// that the command's answers are compared with.
std::string result_json(WebdavResult result) {
  return shell::bridge::expand_byte_arrays(vorlix_lib::webdav_result_value(std::move(result)));
}

TEST(WebdavResultJson, IsCompactStatusAndByteArray) {
  // "<" is byte 60 and "h" byte 104.
  EXPECT_EQ(result_json({404, bytes("<h")}), "[404,[60,104]]");
  EXPECT_EQ(result_json({207, {}}), "[207,[]]");
  // 65535 shows the status is written out whole, not limited to three digits.
  EXPECT_EQ(result_json({65535, {0, 255, 9}}), "[65535,[0,255,9]]");
}

class WebdavAddressRules : public ProxyTest {};

struct AddressCase {
  const char* url;
  const char* method;
  std::string expected;
};

// Refusals and build errors answer at once, before any connection.
TEST_F(WebdavAddressRules, RefusedBeforeAnythingIsSent) {
  const AddressCase cases[] = {
      {"HTTPS://dav.invalid/", "GET", kHttpsOnly},
      {"http://dav.invalid/", "GET", kHttpsOnly},
      {" https://dav.invalid/", "GET", kHttpsOnly},
      {"https:/", "GET", kHttpsOnly},
      {"", "GET", kHttpsOnly},
      {"https://LOCALHOST:8443/dav/", "GET", kPrivate},
      {"https://localhost/", "GET", kPrivate},
      {"https://[::1]/", "GET", kPrivate},
      {"https://[0:0:0:0:0:0:0:1]:8443/", "GET", kPrivate},
      {"https://127.1/", "GET", kPrivate},
      {"https://127.0.0.1/", "GET", kPrivate},
      {"https://169.254.169.254/latest/meta-data", "GET", kPrivate},
      {"https://172.16.0.1/", "GET", kPrivate},
      {"https://172.31.255.255/", "GET", kPrivate},
      {"https://172.20.example.com/", "GET", kPrivate},
      {"https://172.+20.x/", "GET", kPrivate},
      {"https://172.0020.x/", "GET", kPrivate},
      {"https://10.0.0.1/", "GET", kPrivate},
      {"https://10.dav.invalid/", "GET", kPrivate},
      {"https://192.168.1.5:99/", "GET", kPrivate},
      {"https://0xc0.0xa8.1.5/", "GET", kPrivate},  // the parser writes 192.168.1.5
      // Safe form: whole loopback, "this network" and link-local ranges, IPv6 local ranges, mapped IPv4.
      {"https://127.0.0.2/", "GET", kPrivate},
      {"https://127.255.255.254/", "GET", kPrivate},
      {"https://0.0.0.0/", "GET", kPrivate},
      {"https://0.1.2.3/", "GET", kPrivate},
      {"https://169.254.1.1/", "GET", kPrivate},
      {"https://[::]/", "GET", kPrivate},
      {"https://[fe80::1]/", "GET", kPrivate},
      {"https://[febf:ffff::1]/", "GET", kPrivate},
      {"https://[fc00::1]/", "GET", kPrivate},
      {"https://[fdff:1:2::3]/", "GET", kPrivate},
      {"https://[::ffff:127.0.0.1]/", "GET", kPrivate},
      {"https://[::ffff:7f00:2]/", "GET", kPrivate},
      {"https://[::ffff:0.0.0.0]/", "GET", kPrivate},
      {"https://[::ffff:10.1.2.3]/", "GET", kPrivate},
      {"https://[::ffff:192.168.0.1]/", "GET", kPrivate},
      {"https://[::ffff:172.16.0.1]/", "GET", kPrivate},
      {"https://[::ffff:169.254.169.254]/", "GET", kPrivate},
      // Names that reach loopback without any look-up.
      {"https://foo.localhost/", "GET", kPrivate},
      {"https://localhost./", "GET", kPrivate},
      {"https://X.LocalHost.:8443/dav/", "GET", kPrivate},
      {"https://a.b.localhost/", "GET", kPrivate},
      // The host check comes before the method.
      {"https://localhost/", "", kPrivate},
      {"http://localhost/", "", kHttpsOnly},
      {"https://exa mple.com/", "GET", "builder error"},
      {"https://dav.invalid:99999/", "GET", "builder error"},
      {"https://dav.invalid/", "", "invalid HTTP method"},
      {"https://dav.invalid/", "GE T", "invalid HTTP method"},
      {"https://dav.invalid/", "GET\r\n", "invalid HTTP method"},
      {"https://dav.invalid/", "G(ET", "invalid HTTP method"},
      {"https://dav.invalid/", "G\xc3\x89T", "invalid HTTP method"},
      {"https://exa mple.com/", "", "invalid HTTP method"},
  };
  // All cases use loopback_only(), so a refusal that failed would give an "error sending request"
  // text and the case would fail instead of passing by connecting.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(call(c.url, c.method, kAuth, std::nullopt, loopback_only())), c.expected)
        << c.url << " " << c.method;
  }
}

// Tries IPv4 first and then IPv6, choosing the matching ip_address overload; text neither form
// accepts gives nullopt, which the loop below turns into a failed ASSERT.
std::optional<vorlix_lib::IpAddress> parse_ip(const char* text) {
  std::uint8_t v4[4], v6[16];
  if (::inet_pton(AF_INET, text, v4) == 1) return vorlix_lib::ip_address(v4);
  if (::inet_pton(AF_INET6, text, v6) == 1) return vorlix_lib::ip_address(v6);
  return std::nullopt;
}

// The guard both ways: a URL's host text before anything is sent, and the address a connection actually goes to
// (what any name resolved to), against the refused ranges and this machine's own interface addresses.
TEST(WebdavAddressGuard, RefusesByHostTextAndByConnectedAddress) {
  enum Kind { Host, Address };
  struct Case {
    Kind kind;
    std::string text;
    bool refused;
  };
  // Host text is judged without any look-up; "localhost." with one trailing dot is refused, while
  // "localhost.." and "xlocalhost" pass.
  std::vector<Case> cases = {
      {Host, "localhost", true},
      {Host, "localhost.", true},
      {Host, "foo.localhost", true},
      {Host, "x.localhost.", true},
      {Host, "X.LocalHost.", true},
      {Host, "LOCALHOST", true},
      {Host, "localhost.invalid", false},
      {Host, "xlocalhost", false},
      {Host, "localhost..", false},
      {Host, "dav.example", false},
      {Host, "10.dav.example", true},
      {Host, "172.20.dav.example", true},
      {Host, "127.0.0.9", true},
      {Host, "[::ffff:c0a8:1]", true},
      {Host, "[2001:db8::1]", false},
      {Host, "93.184.215.14", false},
      {Address, "127.0.0.1", true},
      {Address, "127.45.6.7", true},
      {Address, "0.0.0.0", true},
      {Address, "10.200.0.1", true},
      {Address, "172.16.0.1", true},
      {Address, "172.31.255.255", true},
      {Address, "172.15.0.1", false},
      {Address, "172.32.0.1", false},
      {Address, "192.168.7.7", true},
      {Address, "192.169.0.1", false},
      {Address, "169.254.169.254", true},
      {Address, "93.184.215.14", false},
      {Address, "::1", true},
      {Address, "::", true},
      {Address, "fe80::1", true},
      {Address, "fd12:3456::1", true},
      {Address, "::ffff:10.0.0.1", true},
      {Address, "::ffff:93.184.215.14", false},
      {Address, "2001:db8::1", false},
      {Address, "fec0::1", false},
  };
  // The machine's own addresses, handed to is_refused_address below as well as used to build more
  // cases.
  const auto own = vorlix_lib::own_interface_addresses();
  // Every address this machine has counts as local, public ones too.
  for (const auto& address : own) {
    char text[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
    cases.push_back({Address, text, true});
  }
  // With no interfaces the loop above would add no case and the own-address rule would go
  // untested.
  EXPECT_FALSE(own.empty());
  for (const auto& c : cases) {
    if (c.kind == Host) {
      EXPECT_EQ(vorlix_lib::is_refused_host(c.text), c.refused) << "host " << c.text;
      continue;
    }
    auto address = parse_ip(c.text.c_str());
    // ASSERT stops the test at the first address text that does not parse, rather than
    // dereferencing an empty optional.
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(vorlix_lib::is_refused_address(*address, own), c.refused) << "address " << c.text;
  }
}

TEST_F(WebdavAddressRules, AuthThatIsNoHeaderValueIsABuilderError) {
  // CR, LF and DEL in the auth value make it no valid header value, so the call ends with "builder
  // error" instead of sending.
  for (const char* auth : {"Basic a\r\nX-Injected: 1", "a\nb", "a\rb", "\x7f"}) {
    EXPECT_EQ(outcome(call("https://dav.invalid/", "GET", auth, std::nullopt, loopback_only())), "builder error")
        << auth;
  }
  // Built with an explicit length because a char literal would end at the NUL; the std::string
  // carries all three bytes into the call.
  const std::string nul("a\0b", 3);
  EXPECT_EQ(outcome(call("https://dav.invalid/", "GET", nul, std::nullopt, loopback_only())), "builder error");
}

// Hosts near the refused ones go out: here to a closed loopback port, so they fail to connect.
TEST_F(WebdavAddressRules, NeighboursOfRefusedHostsAreRequested) {
  // Each is close to a refused form (an off-range octet, a wrong prefix, a name that only contains
  // "localhost"), and each must get past the guard.
  const char* urls[] = {
      "https://172.015.x/",
      "https://172.256.x/",
      "https://172.-20.x/",
      "https://172.15.0.1/",
      "https://172.32.0.1/",
      "https://1720.16.x/",
      "https://x.172.16.x/",
      "https://10x.invalid/",
      "https://192.169.0.1/",
      "https://localhost.invalid/",
      "https://[::2]/",
      "https://xlocalhost/",
      "https://localhost-x.invalid/",
      "https://[fec0::1]/",
      "https://[::ffff:b00:1]/",
      "https://dav.invalid:8443/a?b#c",
  };
  for (const char* url : urls) {
    // The expected error names the parser's href, not the raw text, so the comparison holds
    // wherever the parser rewrites the URL.
    auto parsed = platform::url::parse(url);
    ASSERT_TRUE(parsed) << url;
    std::string href(parsed->href());
    // A connection error from the closed port shows the URL passed every check and was really
    // sent.
    EXPECT_EQ(outcome(call(url, "GET", kAuth, std::nullopt, loopback_only())),
              "error sending request for url (" + href + ")")
        << url;
  }
}

class WebdavServer : public ProxyTest {
 protected:
  // The server starts after the app and stops before it, in reverse order of setup.
  static void SetUpTestSuite() {
    ProxyTest::SetUpTestSuite();
    dav_.start();
  }
  static void TearDownTestSuite() {
    dav_.stop();
    ProxyTest::TearDownTestSuite();
  }

  void SetUp() override {
    ProxyTest::SetUp();
    // A non-empty skip_reason skips the test; otherwise a missing server fails it with
    // start_error.
    if (!dav_.skip_reason.empty()) GTEST_SKIP() << dav_.skip_reason;
    ASSERT_TRUE(dav_.server) << dav_.start_error;
    // Stored in a static so the static helpers request and echo_field can reach the server.
    server_ = dav_.server.get();
  }

  static platform::Result<WebdavResult> request(std::string_view path, std::string method, std::string auth = kAuth,
                                                Body body = std::nullopt) {
    // The server's client options go through call_text, which copies them into the app's settings
    // only when they differ from the current ones.
    return call(server_->url(path), std::move(method), std::move(auth), std::move(body), server_->client_options());
  }

  // The echo script's answer as "key=value" lines.
  static std::string echo_field(const WebdavResult& r, std::string_view key) {
    return vorlix_test::echo_field(text(r.body), key);
  }

  static inline vorlix_test::SuiteServer dav_;
  static inline vorlix_test::DavServer* server_ = nullptr;
};

TEST_F(WebdavServer, NotFoundIsAnsweredWithItsHtmlPage) {
  auto r = request("/missing.txt", "GET");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 404);
  EXPECT_NE(text(r->body).find("<title>404 Not Found</title>"), std::string::npos) << text(r->body);
  // The answer's encoding starts with "<", byte 60, the page's first character.
  EXPECT_TRUE(result_json(*r).starts_with("[404,[60,"));
}

TEST_F(WebdavServer, PropfindAnswersMultiStatusXml) {
  // The collection gets a member, so the multi-status answer has more than the collection itself
  // to list.
  std::filesystem::create_directories(server_->htdocs() / "dav/props");
  const std::string query = R"(<?xml version="1.0" encoding="utf-8"?>)"
                            R"(<D:propfind xmlns:D="DAV:"><D:prop><D:resourcetype/></D:prop></D:propfind>)";
  // A PROPFIND with a query body and one with none must both get 207 and XML.
  for (Body body : {Body(bytes(query)), Body()}) {
    auto r = request("/dav/", "PROPFIND", kAuth, body);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 207);
    const std::string xml = text(r->body);
    EXPECT_TRUE(xml.starts_with("<?xml")) << xml;
    EXPECT_NE(xml.find("multistatus"), std::string::npos) << xml;
  }
}

TEST_F(WebdavServer, HeadAnswersStatusAndEmptyBody) {
  // The file has content, so an empty body shows HEAD brought none.
  std::ofstream(server_->htdocs() / "head.txt") << "some content that HEAD must not bring";
  auto r = request("/head.txt", "HEAD");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(result_json(*r), "[200,[]]");

  // With a body the request still expects no body back, so the call ends.
  r = request("/cgi/echo?head-with-body", "HEAD", kAuth, bytes("abc"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body.empty());
  // The access log shows the HEAD with a body really reached the server and was answered with 200.
  EXPECT_TRUE(server_->access_log_has("\"HEAD /cgi/echo?head-with-body HTTP/1.1\" 200")) << server_->access_log();
}

TEST_F(WebdavServer, PutStoresTheBytesAndAnEmptyArrayAsAnEmptyFile) {
  // Includes 0, CR LF, 127, 128 and 255, bytes that any text or line-ending conversion would
  // change.
  std::vector<std::uint8_t> payload{0, 1, 2, 13, 10, 127, 128, 255};
  auto r = request("/dav/put.bin", "PUT", kAuth, payload);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(bytes(read_file(server_->htdocs() / "dav/put.bin")), payload);

  // An empty vector, unlike no body, is still sent and creates a zero-length file with 201.
  r = request("/dav/empty.bin", "PUT", kAuth, std::vector<std::uint8_t>{});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 201);
  ASSERT_TRUE(std::filesystem::exists(server_->htdocs() / "dav/empty.bin"));
  EXPECT_EQ(std::filesystem::file_size(server_->htdocs() / "dav/empty.bin"), 0u);
}

TEST_F(WebdavServer, BodyHeadersOnlyWhenABodyIsGiven) {
  struct Case {
    Body body;
    const char* content_type;
    const char* content_length;
    const char* echoed;
  } cases[] = {
      {std::nullopt, "<absent>", "<absent>", ""},
      {std::vector<std::uint8_t>{}, "application/octet-stream", "0", ""},
      {bytes("abc"), "application/octet-stream", "3", "abc"},
  };
  for (const auto& c : cases) {
    auto r = request("/cgi/echo", "POST", kAuth, c.body);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(echo_field(*r, "content_type"), c.content_type);
    EXPECT_EQ(echo_field(*r, "content_length"), c.content_length);
    EXPECT_EQ(echo_field(*r, "body"), c.echoed);
    // No case may send an Expect header, whatever the body.
    EXPECT_EQ(echo_field(*r, "expect"), "<absent>");
  }
}

TEST_F(WebdavServer, RedirectTargetsPassTheSameChecks) {
  const std::pair<const char*, const char*> cases[] = {
      {"/redir/local", kPrivate},
      {"/redir/local-mapped", kPrivate},
      {"/redir/plain", kHttpsOnly},
  };
  for (auto [path, expected] : cases) {
    EXPECT_EQ(outcome(request(path, "GET")), expected) << path;
  }
}

// The same names and server without the test's allowance for loopback: the connection to 127.0.0.1 that a public
// looking name resolves to is refused before it is made; the server never hears of it.
TEST_F(WebdavServer, ANameThatLeadsToLoopbackIsRefusedWithoutTheTestAllowance) {
  ClientOptions options = server_->client_options();
  options.loopback_unchecked = false;
  EXPECT_EQ(outcome(call(server_->url("/never-asked"), "GET", kAuth, std::nullopt, options)), kPrivate);
  // The raw JSON path gives the same rejection, with no answer text at all.
  auto json = call_json(server_->url("/never-asked"), "GET", kAuth, std::nullopt, options);
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error(), kPrivate);
  // The same server is reached with the allowance, so the log is being written, which makes the
  // missing "/never-asked" entry meaningful.
  EXPECT_TRUE(request("/asked", "GET"));
  EXPECT_TRUE(server_->access_log_has("/asked"));
  EXPECT_EQ(server_->access_log().find("/never-asked"), std::string::npos) << server_->access_log();

  // A redirect's target is checked where its connection goes: here other.test leads to loopback written as an
  // IPv4-mapped IPv6 address, which the test allowance does not cover.
  options = server_->client_options();
  for (auto& entry : options.connect_to) {
    if (!entry.starts_with("other.test:")) continue;
    // With an entry such as "other.test:8443:…", the port 8443 is kept for both sides and only the
    // target address becomes the mapped form.
    const std::string port = entry.substr(entry.rfind(':') + 1);
    entry = "other.test:" + port + ":[::ffff:127.0.0.1]:" + port;
  }
  EXPECT_EQ(outcome(call(server_->url("/redir/other-host?mapped"), "GET", kAuth, std::nullopt, options)), kPrivate);
  // The first request got its 302 from the server, so the refusal happened at the redirect's
  // target.
  EXPECT_TRUE(server_->access_log_has("\"GET /redir/other-host?mapped HTTP/1.1\" 302"));
}

TEST_F(WebdavServer, JsonAnswerIsTheResultsText) {
  // (9 << 20) + 5 is 9437189 bytes, over 9 MiB and not a round size.
  std::vector<std::uint8_t> content((9 << 20) + 5);
  // A fixed seed gives the same content on every run.
  std::mt19937 random(11);
  for (auto& b : content) b = static_cast<std::uint8_t>(random());
  std::ofstream(server_->htdocs() / "large.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  // No Content-Length from a script: apache sends the body in chunks.
  std::ofstream(server_->htdocs() / "cgi/chunked", std::ios::binary) << R"(#!/bin/sh
printf 'Content-Type: application/octet-stream\r\n\r\n'
exec cat "$DOCUMENT_ROOT/large.bin"
)";
  // 0755 makes the script executable for the CGI handler.
  std::filesystem::permissions(server_->htdocs() / "cgi/chunked", std::filesystem::perms(0755));
  std::ofstream(server_->htdocs() / "small.txt") << "small";

  struct Case {
    const char* path;
    const char* method;
    std::optional<std::size_t> body_size;  // none: an error, or apache's own page
  } cases[] = {
      {"/large.bin", "GET", content.size()},
      {"/cgi/chunked", "GET", content.size()},
      {"/small.txt", "GET", 5},
      {"/missing.txt", "GET", {}},
      {"/large.bin", "HEAD", 0},
      {"/chain/1", "GET", 12},
      {"/cgi/nph-short", "GET", {}},
      {"/chain/0", "GET", {}},
      {"/redir/local", "GET", {}},
  };
  // Each case goes through both the parsed and the raw JSON path, which must agree.
  for (auto [path, method, body_size] : cases) {
    auto bytes = request(path, method);
    // The size is checked only where a case gives one and the call succeeded.
    if (bytes && body_size) {
      EXPECT_EQ(bytes->body.size(), *body_size) << path;
    }
    auto json = call_json(server_->url(path), method, kAuth, std::nullopt, server_->client_options());
    // Both paths must succeed together or fail together.
    ASSERT_EQ(bytes.has_value(), json.has_value()) << path << ": " << (bytes ? json.error() : bytes.error());
    if (!bytes) {
      EXPECT_EQ(json.error(), bytes.error()) << path;
      continue;
    }
    const std::string expected = result_json(*bytes);
    // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch prints sizes and a 40-character start
    // instead of megabytes of text.
    EXPECT_TRUE(*json == expected) << path << " " << method << ": " << json->size() << " characters for "
                                   << expected.size() << ", starting " << json->substr(0, 40);
  }
  // A refusal gives the same text through the raw JSON path.
  auto refused = call_json("http://dav.test/", "GET", kAuth, std::nullopt, server_->client_options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kHttpsOnly);
}

TEST_F(WebdavServer, ConcurrentCallsAllComplete) {
  // 3 << 20 is 3145728 bytes per 200 answer.
  std::vector<std::uint8_t> content(3 << 20);
  std::mt19937 random(7);
  for (auto& b : content) b = static_cast<std::uint8_t>(random());
  std::ofstream(server_->htdocs() / "big.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));

  // Of the 12 calls, i = 0, 3, 6 and 9 ask for a missing file (4 answers of 404) and the other 8
  // fetch big.bin.
  constexpr int kCalls = 12;
  std::vector<std::future<platform::Result<WebdavResult>>> answers;
  for (int i = 0; i < kCalls; ++i) {
    answers.push_back(
        std::async(std::launch::async, [i] { return request(i % 3 == 0 ? "/missing" : "/big.bin", "GET"); }));
  }
  for (int i = 0; i < kCalls; ++i) {
    // Futures are read in order; each get waits for its own call, so all 12 have ended before the
    // test does.
    auto r = answers[static_cast<std::size_t>(i)].get();
    ASSERT_TRUE(r) << r.error();
    if (i % 3 == 0) {
      EXPECT_EQ(r->status, 404);
    } else {
      EXPECT_EQ(r->status, 200);
      // Compared with == so a mismatch prints only the byte count, not the content.
      EXPECT_TRUE(r->body == content) << "call " << i << " got " << r->body.size() << " bytes";
    }
  }
}

}  // namespace
