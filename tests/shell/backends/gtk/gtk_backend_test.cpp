// The GTK backend with real WebKit pages from a loopback server: the bridge's calls, answers, events and
// channel bodies end to end, the isolation of the native handler, and the window operations.
#include <gdk/gdk.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "shell/backends/gtk/gtk_backend.hpp"
#include "shell/bridge/scripts.hpp"
#include "shell/core/backend.hpp"
#include "tests/shell/backends/gtk/loopback_server.hpp"
#include "tests/shell/backends/gtk/pump.hpp"

namespace {

using nlohmann::json;
using shell::WindowEventKind;

// One page message as the host got it. `url` is the address the backend credits the message to,
// not what the page claims. parsed() parses the text again on every call, and cmd() gives "" when
// there is no "cmd" member.
struct Message {
  std::string label;
  std::string url;
  std::string text;
  std::vector<shell::Bytes> buffers;  // typed arrays that came raw
  json parsed() const { return json::parse(text); }
  std::string cmd() const { return parsed().value("cmd", ""); }
};

// Records every callback. `log` holds resets and messages of all windows in one list, in the order
// they came. on_window_event returns true only for CloseRequested while prevent_close is set, and
// the backend takes that as a refusal to close.
class FakeHost final : public shell::BackendHost {
 public:
  void on_page_message(std::string_view label, std::string_view page_url, std::string message) override {
    log.push_back("message " + std::string(label) + " " + message);
    messages.push_back({std::string(label), std::string(page_url), std::move(message), {}});
  }
  // Writes the same log line as a plain message, so the log does not show whether raw buffers came
  // along; `buffers` does.
  void on_page_message_bytes(std::string_view label, std::string_view page_url, std::string message,
                             std::vector<shell::Bytes> buffers) override {
    log.push_back("message " + std::string(label) + " " + message);
    messages.push_back({std::string(label), std::string(page_url), std::move(message), std::move(buffers)});
  }
  void on_page_reset(std::string_view label) override { log.push_back("reset " + std::string(label)); }
  bool on_window_event(std::string_view label, WindowEventKind kind) override {
    events.emplace_back(std::string(label), kind);
    return kind == WindowEventKind::CloseRequested && prevent_close;
  }

  // Copies this label's messages in arrival order. Its indices are the positions that `seen_`
  // counts.
  std::vector<Message> of(const std::string& label) const {
    std::vector<Message> found;
    for (const auto& message : messages) {
      if (message.label == label) found.push_back(message);
    }
    return found;
  }
  bool saw_event(const std::string& label, WindowEventKind kind) const {
    for (const auto& [which, what] : events) {
      if (which == label && what == kind) return true;
    }
    return false;
  }

  std::vector<Message> messages;
  std::vector<std::string> log;
  std::vector<std::pair<std::string, WindowEventKind>> events;
  bool prevent_close = false;
};

using shell_test::pump_until;

// Served for every path that only needs some page. The ready message comes from the bridge script
// that settings inject, not from the page itself.
const char kPlainPage[] = "<!doctype html><title>page</title><body>page</body>";

// The frame tries every way toward the native side it could have, then tells its parent what it found.
const char kFramePage[] = R"(<!doctype html><script>
  const report = {};
  const handlers = window.webkit && window.webkit.messageHandlers;
  report.handler = typeof (handlers && handlers.shell);
  try { handlers.shell.postMessage("x\n{\"id\":97,\"cmd\":\"from_frame\",\"args\":{}}"); } catch (e) {}
  report.shell = typeof window.__SHELL__;
  try { top.__SHELL__.invoke("from_frame"); report.top = "reached"; } catch (e) { report.top = e.name; }
  try {
    parent.document.dispatchEvent(new CustomEvent("__shell_ipc",
        {detail: '{"id":98,"cmd":"from_frame","args":{}}', cancelable: true}));
    report.parentDocument = "reached";
  } catch (e) { report.parentDocument = e.name; }
  report.ownDocumentTaken = !document.dispatchEvent(new CustomEvent("__shell_ipc",
      {detail: '{"id":99,"cmd":"from_frame","args":{}}', cancelable: true}));
  parent.postMessage(report, "*");
</script>)";

// Runs after the bridge in every page, as a plug-in's script would.
const char kPluginScript[] = "window.__pluginSawShell = typeof window.__SHELL__;";

// Page expression whose outcome comes back as a "resolved" {v} or "rejected" {e} call.
std::string reported(const std::string& promise) {
  // The report is itself an invoke, so it takes the next call id. For example, if 'ask' is call 1,
  // its report arrives as call 2.
  return "(" + promise +
         ").then(v => window.__SHELL__.invoke('resolved', {v}), e => window.__SHELL__.invoke('rejected', {e}));";
}

class GtkBackendTest : public ::testing::Test {
 protected:
  // The server, host and backend are shared by all tests. Each test keeps apart by using its own
  // window label. /with-frame embeds /frame from the server's other origin, which makes the frame
  // cross-origin to its parent.
  static void SetUpTestSuite() {
    if (!has_display()) return;
    server_ = new shell_test::LoopbackServer();
    server_->add("/", {"text/html", kPlainPage});
    server_->add("/next", {"text/html", kPlainPage});
    server_->add("/slow", {"text/html", kPlainPage});
    server_->add("/frame", {"text/html", kFramePage});
    server_->add("/with-frame", {"text/html",
                                 "<!doctype html><script>window.addEventListener('message', e => "
                                 "window.__SHELL__.invoke('frame_report', e.data));</script><iframe src=\"" +
                                     server_->other_origin_url("/frame") + "\"></iframe>"});
    // A fresh folder for the web view's data, removed in TearDownTestSuite; the returned name is
    // owned here and g_free'd there.
    data_dir_ = g_dir_make_tmp("shell-gtk-test-XXXXXX", nullptr);
    host_ = new FakeHost();
    backend_ = shell::gtk::make_backend().release();
    shell::BackendSettings settings;
    settings.app_name = "shell-gtk-test";
    settings.webview_data_dir = data_dir_;
    // The bridge runs before the plug-in script, which is why the plug-in sees __SHELL__ as an
    // "object".
    settings.page_scripts = {std::string(shell::bridge_script()), kPluginScript};
    settings.channel_scheme = "shell-channel";
    // The host that TheLocalProtocolHostIsNeverLoadedInAnyFrame checks.
    settings.refused_hosts = {"shell.localhost"};
    auto started = backend_->init(*host_, settings);
    ASSERT_TRUE(started) << started.error();
  }

  // The backend goes first because init gave it a reference to the host; the server outlives both
  // so no load is cut off mid-request.
  static void TearDownTestSuite() {
    delete backend_;
    delete host_;
    delete server_;
    if (data_dir_ != nullptr) {
      // The folder name is quoted for the shell; the name built from g_dir_make_tmp's template
      // contains no quote.
      const std::string remove = std::string("rm -rf '") + data_dir_ + "'";
      EXPECT_EQ(std::system(remove.c_str()), 0);
      g_free(data_dir_);
    }
  }

  static bool has_display() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
  }

  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "needs a display; run under xvfb-run";
    // The test's own name is its window label, so host_->of(label_) returns only this test's
    // messages.
    label_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // prevent_close is cleared so a test that left it set cannot keep its window alive. Waiting
  // until the window is gone keeps its events out of the next test.
  void TearDown() override {
    if (backend_ != nullptr && backend_->has_window(label_)) {
      host_->prevent_close = false;
      (void)backend_->close(label_);
      pump_until([&] { return !backend_->has_window(label_); });
    }
  }

  // Opens the test's window on `path` and waits for its bridge to say it is ready.
  void open(const std::string& path, shell::WindowOptions options = {}) {
    // The label and URL always come from the fixture, whatever the caller put in `options`.
    options.label = label_;
    options.url = server_->url(path);
    auto created = backend_->create_window(options);
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE(pump_until([&] { return count() >= 1; })) << "the page never said it was ready";
    // The ready message counts as consumed, so the first next() returns the first message after
    // it.
    seen_ = 1;
  }

  std::size_t count() const { return host_->of(label_).size(); }

  // Waits for this window's next message.
  Message next() {
    // On a timeout the test fails, but next() still returns an empty Message, so the caller goes
    // on without crashing.
    const bool arrived = pump_until([&] { return count() > seen_; });
    EXPECT_TRUE(arrived) << "no message after " << seen_;
    if (!arrived) return {};
    return host_->of(label_)[seen_++];
  }

  void eval(const std::string& script) {
    auto done = backend_->evaluate_script(label_, script);
    ASSERT_TRUE(done) << done.error();
  }

  // A call and its message, so the test can hold the round trip still: every message is accounted for.
  void sync() {
    // Calls come in order, so once 'sync' is seen every earlier call has arrived too.
    eval("window.__SHELL__.invoke('sync');");
    EXPECT_EQ(next().cmd(), "sync");
  }

  static inline shell_test::LoopbackServer* server_ = nullptr;
  static inline FakeHost* host_ = nullptr;
  static inline shell::Backend* backend_ = nullptr;
  static inline char* data_dir_ = nullptr;
  std::string label_;
  // How many of this window's messages next() has already handed out, which is also the index of
  // the next one.
  std::size_t seen_ = 0;
};

TEST_F(GtkBackendTest, BridgeSaysReadyAfterTheResetWithTheTopFrameAddress) {
  open("/");
  const Message ready = host_->of(label_).at(0);
  // The ready message takes id 0, so the page's own calls are numbered from 1.
  EXPECT_EQ(ready.text, R"({"id":0,"cmd":"__shell_ready__","args":{}})");
  EXPECT_EQ(ready.url, server_->url("/"));
  const std::vector<std::string> expected = {"reset " + label_, "message " + label_ + " " + ready.text};
  std::vector<std::string> mine;
  for (const auto& line : host_->log) {
    // Keeps only the lines that name this window, since the log holds every window's messages.
    if (line.find(" " + label_) != std::string::npos) mine.push_back(line);
  }
  EXPECT_EQ(mine, expected);
}

TEST_F(GtkBackendTest, CallsReachNativeAsOneJsonTextEach) {
  open("/");
  struct Case {
    const char* call;
    const char* text;
    std::vector<shell::Bytes> raw;  // a whole bytes body goes raw beside the text
  };
  // When a single typed array or ArrayBuffer is the whole argument, the text has a "bytes" member
  // in place of "args", and it refers to buffer 0. Even an empty array still sends one empty
  // buffer.
  const Case cases[] = {
      {"invoke('plain')", R"({"id":1,"cmd":"plain","args":{}})", {}},
      {"invoke('with_args', {path: 'a\"b', n: [1, 2.5, null]})",
       R"({"id":2,"cmd":"with_args","args":{"path":"a\"b","n":[1,2.5,null]}})",
       {}},
      {"invoke('bytes', new Uint8Array([0, 1, 255]))",
       R"({"id":3,"cmd":"bytes","bytes":{"__shell_bytes__":0}})",
       {{0, 1, 255}}},
      {"invoke('buffer', new Uint8Array([7, 8]).buffer)",
       R"({"id":4,"cmd":"buffer","bytes":{"__shell_bytes__":0}})",
       {{7, 8}}},
      {"invoke('no_bytes', new Uint8Array(0))", R"({"id":5,"cmd":"no_bytes","bytes":{"__shell_bytes__":0}})", {{}}},
      {"emit('app://ping', {x: 1})",
       R"({"id":6,"cmd":"plugin:event|emit","args":{"event":"app://ping","payload":{"x":1}}})",
       {}},
      {"emitTo('quick', 'app://ping', 2)",
       R"({"id":7,"cmd":"plugin:event|emit_to","args":{"target":"quick","event":"app://ping","payload":2}})",
       {}},
  };
  // Each call is checked in turn, so the ids 1 to 7 in the expected texts rely on this order.
  for (const auto& c : cases) {
    eval(std::string("window.__SHELL__.") + c.call + ";");
    const Message message = next();
    EXPECT_EQ(message.text, c.text) << c.call;
    EXPECT_EQ(message.buffers, c.raw) << c.call;
    EXPECT_EQ(message.url, server_->url("/")) << c.call;
  }
  eval("window.__SHELL__.invoke('plugin_ran_after_bridge', {saw: window.__pluginSawShell});");
  EXPECT_EQ(next().parsed()["args"]["saw"], "object");
}

// settle(1, true, …) resolves 'ask', and its report comes as call 2. A second settle of id 1 and a
// settle of the unknown id 12345 produce nothing, which the final sync and count check prove. The
// next 'ask' is therefore call 3, and its rejection is reported as call 4.
TEST_F(GtkBackendTest, EachCallSettlesOnce) {
  open("/");
  eval(reported("window.__SHELL__.invoke('ask')"));
  EXPECT_EQ(next().cmd(), "ask");
  eval(R"(window.__SHELL__.settle(1, true, {"answer": [1, "two"]});)");
  EXPECT_EQ(next().text, R"({"id":2,"cmd":"resolved","args":{"v":{"answer":[1,"two"]}}})");
  eval(R"(window.__SHELL__.settle(1, false, "late"); window.__SHELL__.settle(12345, true, null);)");

  eval(reported("window.__SHELL__.invoke('ask')"));
  EXPECT_EQ(next().text, R"({"id":3,"cmd":"ask","args":{}})");
  eval(R"(window.__SHELL__.settle(3, false, "Command ask not found");)");
  EXPECT_EQ(next().text, R"({"id":4,"cmd":"rejected","args":{"e":"Command ask not found"}})");
  sync();
  EXPECT_EQ(count(), seen_);
}

// A number as command name is refused in the page before it is sent, and it uses up no id: its
// rejection report is call 1.
TEST_F(GtkBackendTest, CallsThatCannotBeSentAreRejectedInThePage) {
  open("/");
  eval(reported("window.__SHELL__.invoke(42)"));
  EXPECT_EQ(next().text, R"({"id":1,"cmd":"rejected","args":{"e":"command name must be a string"}})");
  // JSON.stringify throws on the cycle. The message comes from the browser, so only its type is
  // checked.
  eval("const cyclic = {}; cyclic.self = cyclic;" + reported("window.__SHELL__.invoke('cyclic', cyclic)"));
  const Message rejected = next();
  EXPECT_EQ(rejected.cmd(), "rejected");
  EXPECT_TRUE(rejected.parsed()["args"]["e"].is_string());
}

// listen sends plugin:event|listen with a handler number. Native answers by settling that call
// with the event id. The first handler throws, yet the second one still gets the event.
TEST_F(GtkBackendTest, EventsReachEveryHandlerUntilItUnlistens) {
  open("/");
  eval("window.__SHELL__.listen('vorlix://open-file', () => { throw new Error('handler fault'); });");
  EXPECT_EQ(
      next().text,
      R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"vorlix://open-file","target":{"kind":"Any"},"handler":1}})");
  eval(
      "window.__SHELL__.listen('vorlix://open-file', e => window.__SHELL__.invoke('got', e))"
      ".then(unlisten => { window.unlistenGot = unlisten; window.__SHELL__.invoke('listening'); });");
  EXPECT_EQ(next().parsed()["args"]["handler"], 2);
  // The two listen calls (ids 1 and 2) get event ids 1 and 2. Only after that does the second
  // promise resolve, and 'listening' becomes call 3.
  eval("window.__SHELL__.settle(1, true, 1); window.__SHELL__.settle(2, true, 2);");
  EXPECT_EQ(next().cmd(), "listening");

  eval(R"(window.__SHELL__.deliver("vorlix://open-file", {"filename": "a.vorlix"});)");
  EXPECT_EQ(next().text,
            R"({"id":4,"cmd":"got","args":{"event":"vorlix://open-file","id":2,"payload":{"filename":"a.vorlix"}}})");
  // Nothing listens to this event, so it must produce no message at all; the sync and count check
  // at the end prove that.
  eval(R"(window.__SHELL__.deliver("vorlix://navigate", "/elsewhere");)");

  eval("window.unlistenGot();");
  EXPECT_EQ(next().text, R"({"id":5,"cmd":"plugin:event|unlisten","args":{"event":"vorlix://open-file","eventId":2}})");
  eval("window.unlistenGot();");  // a second unlisten has nothing left to remove
  // Only the throwing handler is left for this event, so this delivery sends nothing either.
  eval(R"(window.__SHELL__.deliver("vorlix://open-file", {"filename": "b.vorlix"});)");
  sync();
  EXPECT_EQ(count(), seen_);
}

// The unlisten (call 2) is sent before got_once (call 3), so the handler is removed before it
// runs. That leaves nothing to receive the second delivery.
TEST_F(GtkBackendTest, OnceHandlesOneEventAndUnlistens) {
  open("/");
  eval("window.__SHELL__.once('local_sync://completed', e => window.__SHELL__.invoke('got_once', e));");
  EXPECT_EQ(next().parsed()["cmd"], "plugin:event|listen");
  eval(
      "window.__SHELL__.settle(1, true, 1);"
      R"(window.__SHELL__.deliver("local_sync://completed", 1);)"
      R"(window.__SHELL__.deliver("local_sync://completed", 2);)");
  EXPECT_EQ(next().text,
            R"({"id":2,"cmd":"plugin:event|unlisten","args":{"event":"local_sync://completed","eventId":1}})");
  EXPECT_EQ(next().text, R"({"id":3,"cmd":"got_once","args":{"event":"local_sync://completed","id":1,"payload":1}})");
  sync();
  EXPECT_EQ(count(), seen_);
}

// Builds a value whose text refers to entries of `bytes` as {"__shell_bytes__": n}.
shell::PageValue with_bytes(std::string json, std::vector<shell::Bytes> bytes = {}) {
  return shell::PageValue{std::move(json), std::move(bytes)};
}

// offer_body stores a value under a token for this window, and settle_call_from_body settles a
// call with it. The last case offers nothing and asks for t-json again: a body is served only
// once, so the call is rejected, though settle_call_from_body itself still reports success.
TEST_F(GtkBackendTest, BodiesSettleAsTheirValueWithByteArraysRebuilt) {
  open("/");
  struct Case {
    const char* name;
    const char* offered_token;  // nullptr: nothing offered
    shell::PageValue body;
    bool ok;
    const char* outcome;  // the reporting call's text after its id
  };
  const Case cases[] = {
      {"json", "t-json", with_bytes(R"({"k":[1,2],"s":"ü"})"), true,
       R"("cmd":"resolved","args":{"v":{"k":[1,2],"s":"ü"}}})"},
      {"whole bytes", "t-bytes", with_bytes(R"({"__shell_bytes__":0})", {{0, 1, 255}}), true,
       R"("cmd":"resolved","args":{"v":[0,1,255]}})"},
      {"nested and several", "t-nested",
       with_bytes(R"({"a":{"b":[{"__shell_bytes__":1},7]},"c":{"__shell_bytes__":0},"d":{"__shell_bytes__":1}})",
                  {{9}, {4, 5}}),
       true, R"("cmd":"resolved","args":{"v":{"a":{"b":[[4,5],7]},"c":[9],"d":[4,5]}}})"},
      {"empty arrays", "t-empty", with_bytes(R"([{"__shell_bytes__":0},{"__shell_bytes__":1}])", {{}, {}}), true,
       R"("cmd":"resolved","args":{"v":[[],[]]}})"},
      // Only an exact reference to an array that came stands for one.
      {"look-alikes", "t-alike",
       with_bytes(R"({"x":{"__shell_bytes__":5},"y":{"__shell_bytes__":0,"z":1},"s":"{\"__shell_bytes__\":0}"})",
                  {{1}}),
       true,
       R"("cmd":"resolved","args":{"v":{"s":"{\"__shell_bytes__\":0}","x":{"__shell_bytes__":5},"y":{"__shell_bytes__":0,"z":1}}}})"},
      {"rejection", "t-reject", with_bytes(R"("kaputt")"), false, R"("cmd":"rejected","args":{"e":"kaputt"}})"},
      {"served once", nullptr, {}, true, R"("cmd":"rejected","args":{"e":"body t-json is not available"}})"},
  };
  for (const auto& c : cases) {
    const std::string token = c.offered_token != nullptr ? c.offered_token : "t-json";
    if (c.offered_token != nullptr) backend_->offer_body(label_, token, c.body);
    eval(reported("window.__SHELL__.invoke('large')"));
    // The 'large' call's id; its report comes as id + 1.
    const int id = next().parsed()["id"];
    ASSERT_TRUE(backend_->settle_call_from_body(label_, id, c.ok, token));
    const Message outcome = next();
    // Members of the reported value come in the page's own order; compare them as JSON.
    EXPECT_EQ(outcome.parsed(), json::parse("{\"id\":" + std::to_string(id + 1) + "," + c.outcome)) << c.name;
  }
}

TEST_F(GtkBackendTest, LargeByteArrayArrivesWhole) {
  open("/");
  // The size is 6 MiB plus 7, so it is no round multiple. Adding i / 4096 makes each 4 KiB block
  // differ from the last. The rolling sum stays below 1000003, so the page's a * 31 + b stays well
  // inside the integers that JavaScript doubles hold exactly, and both sides compute the same
  // value.
  shell::Bytes body(6 * 1024 * 1024 + 7);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<std::uint8_t>((i * 7 + i / 4096) & 0xff);
    sum = (sum * 31 + body[i]) % 1000003;
  }
  const std::size_t size = body.size();
  backend_->offer_body(label_, "t-large",
                       with_bytes(R"({"name":"x","data":{"__shell_bytes__":0}})", {std::move(body)}));
  eval(
      "window.__SHELL__.invoke('large').then(v => window.__SHELL__.invoke('summary', "
      "{plain: Array.isArray(v.data), n: v.data.length, sum: v.data.reduce((a, b) => (a * 31 + b) % 1000003, 0)}));");
  EXPECT_EQ(next().cmd(), "large");
  // Call id 1: the first call after ready.
  ASSERT_TRUE(backend_->settle_call_from_body(label_, 1, true, "t-large"));
  const json summary = next().parsed()["args"];
  // The bytes come back as a plain Array, not a typed array.
  EXPECT_EQ(summary["plain"], true);
  EXPECT_EQ(summary["n"], size);
  EXPECT_EQ(summary["sum"], sum);
}

TEST_F(GtkBackendTest, LargeEventPayloadComesAsABody) {
  open("/");
  eval("window.__SHELL__.listen('local_sync://client_frame', e => window.__SHELL__.invoke('got', e));");
  EXPECT_EQ(next().cmd(), "plugin:event|listen");
  // Settles the listen call with event id 1. The answer is JSON text, here the number 1.
  ASSERT_TRUE(backend_->settle_call(label_, 1, true, "1"));
  backend_->offer_body(label_, "t-event", with_bytes(R"({"frame_type":1,"payload":{"__shell_bytes__":0}})", {{5, 6}}));
  // The event's payload comes from the body, with the nested byte reference rebuilt as an array.
  ASSERT_TRUE(backend_->deliver_event_from_body(label_, "local_sync://client_frame", "t-event"));
  EXPECT_EQ(
      next().text,
      R"({"id":2,"cmd":"got","args":{"event":"local_sync://client_frame","id":1,"payload":{"frame_type":1,"payload":[5,6]}}})");
}

// A body offered to a page that navigates away is dropped with it: the next page cannot collect it.
TEST_F(GtkBackendTest, BodyOfAPageThatNavigatedIsGone) {
  open("/");
  backend_->offer_body(label_, "t-old", with_bytes(R"({"__shell_bytes__":0})", {shell::Bytes(100000, 7)}));
  ASSERT_TRUE(backend_->navigate(label_, server_->url("/next")));
  // The new page starts its own numbering again, so its 'large' call reuses an id of the old page.
  EXPECT_EQ(next().cmd(), "__shell_ready__");
  eval(reported("window.__SHELL__.invoke('large')"));
  const int id = next().parsed()["id"];
  ASSERT_TRUE(backend_->settle_call_from_body(label_, id, true, "t-old"));
  EXPECT_EQ(next().parsed()["args"], json::parse(R"({"e":"body t-old is not available"})"));
}

// Typed arrays anywhere in the arguments leave raw beside the text, which refers to them in order.
TEST_F(GtkBackendTest, TypedArraysInArgumentsTravelRaw) {
  open("/");
  // big is 3 MiB. The subarray covers only bytes 1 and 2 of its view, so buffer 3 must hold 8, 7
  // and not the whole underlying buffer. The buffers are numbered in the order they appear in the
  // arguments: data, frame, the list's empty buffer, view.
  eval(
      "const big = new Uint8Array(3 << 20); big[0] = 1; big[big.length - 1] = 2;"
      "window.__SHELL__.invoke('save', {data: new Uint8Array([1, 2, 3]), nested: {frame: big,"
      " list: [new Uint8Array(0).buffer, 5]}, view: new Uint8Array([9, 8, 7, 6]).subarray(1, 3)});");
  const Message raw = next();
  EXPECT_EQ(raw.text,
            R"({"id":1,"cmd":"save","args":{"data":{"__shell_bytes__":0},"nested":{"frame":{"__shell_bytes__":1},)"
            R"("list":[{"__shell_bytes__":2},5]},"view":{"__shell_bytes__":3}}})");
  ASSERT_EQ(raw.buffers.size(), 4u);
  EXPECT_EQ(raw.buffers[0], (shell::Bytes{1, 2, 3}));
  ASSERT_EQ(raw.buffers[1].size(), 3u << 20);
  EXPECT_EQ(raw.buffers[1].front(), 1);
  EXPECT_EQ(raw.buffers[1].back(), 2);
  EXPECT_TRUE(raw.buffers[2].empty());
  EXPECT_EQ(raw.buffers[3], (shell::Bytes{8, 7}));
  eval("window.__SHELL__.invoke('whole', new Uint8Array([4, 5]).buffer);");
  const Message whole = next();
  EXPECT_EQ(whole.text, R"({"id":2,"cmd":"whole","bytes":{"__shell_bytes__":0}})");
  EXPECT_EQ(whole.buffers, (std::vector<shell::Bytes>{{4, 5}}));
  EXPECT_EQ(whole.url, server_->url("/"));
}

TEST_F(GtkBackendTest, OnlyTheTopFrameBridgeReachesNative) {
  open("/with-frame");
  const Message report = next();
  ASSERT_EQ(report.cmd(), "frame_report");
  EXPECT_EQ(report.url, server_->url("/with-frame"));
  // The cross-origin frame sees neither the message handler nor __SHELL__, and touching its parent
  // throws. Nothing in its own document takes the __shell_ipc event, so the dispatch is not
  // cancelled.
  const json expected = {{"handler", "undefined"},
                         {"shell", "undefined"},
                         {"top", "SecurityError"},
                         {"parentDocument", "SecurityError"},
                         {"ownDocumentTaken", false}};
  EXPECT_EQ(report.parsed()["args"], expected);
  // The handler is not visible to the top page's own scripts either.
  eval(
      "window.__SHELL__.invoke('main_world', {handler: typeof (window.webkit && window.webkit.messageHandlers"
      " && window.webkit.messageHandlers.shell)});");
  EXPECT_EQ(next().parsed()["args"]["handler"], "undefined");
  sync();
  // No call from the frame reached the host, including ids 97 to 99.
  for (const auto& message : host_->of(label_)) EXPECT_NE(message.cmd(), "from_frame") << message.text;
}

// While a navigation the native side started is still loading, the view already names the next page; a call
// of the old page keeps the old page's address and so its own rights.
TEST_F(GtkBackendTest, CallDuringNavigationCarriesItsOwnPageAddress) {
  open("/");
  // With /slow held back until release_all, the navigation stays in flight while the old page
  // runs.
  server_->hold("/slow");
  ASSERT_TRUE(backend_->navigate(label_, server_->other_origin_url("/slow")));
  ASSERT_TRUE(pump_until([&] { return server_->requested("/slow"); }));
  EXPECT_EQ(backend_->current_url(label_).value_or(""), server_->other_origin_url("/slow"));
  eval("window.__SHELL__.invoke('still_here');");
  const Message during = next();
  EXPECT_EQ(during.cmd(), "still_here");
  EXPECT_EQ(during.url, server_->url("/"));
  // Bytes travel through the web process's helper, which must name the same page, not the one being loaded.
  eval("window.__SHELL__.invoke('still_here_raw', {data: new Uint8Array([1, 2])});");
  const Message raw = next();
  EXPECT_EQ(raw.cmd(), "still_here_raw");
  EXPECT_EQ(raw.url, server_->url("/"));
  EXPECT_EQ(raw.buffers, (std::vector<shell::Bytes>{{1, 2}}));
  // Lets /slow finish loading; its ready message then carries the other origin's address.
  server_->release_all();
  const Message ready = next();
  EXPECT_EQ(ready.cmd(), "__shell_ready__");
  EXPECT_EQ(ready.url, server_->other_origin_url("/slow"));
}

TEST_F(GtkBackendTest, NavigateStartsANewPageWithANewBridge) {
  open("/");
  eval("window.__SHELL__.invoke('first');");
  EXPECT_EQ(next().text, R"({"id":1,"cmd":"first","args":{}})");
  // The new page's bridge numbers its calls from 1 again, and the log shows a reset right before
  // its ready message.
  ASSERT_TRUE(backend_->navigate(label_, server_->url("/next")));
  const Message ready = next();
  EXPECT_EQ(ready.cmd(), "__shell_ready__");
  EXPECT_EQ(ready.url, server_->url("/next"));
  EXPECT_EQ(host_->log.back(), "message " + label_ + " " + ready.text);
  EXPECT_EQ(host_->log.at(host_->log.size() - 2), "reset " + label_);
  eval("window.__SHELL__.invoke('second');");
  EXPECT_EQ(next().text, R"({"id":1,"cmd":"second","args":{}})");
  EXPECT_EQ(backend_->current_url(label_).value_or(""), server_->url("/next"));
}

TEST_F(GtkBackendTest, WindowKeepsItsMinimumSizeTitleAndVisibility) {
  shell::WindowOptions options;
  // A title with non-ASCII characters, to check that it comes back byte for byte.
  options.title = "Schnellerfassung – Ä";
  options.width = 300;
  options.height = 200;
  // The minimum is larger than the requested 300x200, so the window must grow to at least 420x330.
  options.min_size = shell::Size{420, 330};
  open("/", options);
  // Waits until the window reports a real size and not a placeholder of 0 or 1.
  ASSERT_TRUE(pump_until([&] { return backend_->outer_size(label_).value_or(shell::Size{}).width > 1; }));
  const shell::Size size = backend_->outer_size(label_).value();
  EXPECT_GE(size.width, 420);
  EXPECT_GE(size.height, 330);
  const shell::Size min = backend_->min_size(label_).value();
  EXPECT_EQ(min.width, 420);
  EXPECT_EQ(min.height, 330);
  EXPECT_EQ(backend_->title(label_).value(), "Schnellerfassung – Ä");
  EXPECT_TRUE(backend_->is_visible(label_).value());
  ASSERT_TRUE(backend_->hide(label_));
  EXPECT_FALSE(backend_->is_visible(label_).value());
  ASSERT_TRUE(backend_->show(label_));
  EXPECT_TRUE(backend_->is_visible(label_).value());
}

// open() has already waited for ready, so the page runs even though the window is never shown.
TEST_F(GtkBackendTest, HiddenWindowStillLoadsItsPage) {
  shell::WindowOptions options;
  options.visible = false;
  open("/", options);
  EXPECT_FALSE(backend_->is_visible(label_).value());
  eval("window.__SHELL__.invoke('hidden');");
  EXPECT_EQ(next().cmd(), "hidden");
}

TEST_F(GtkBackendTest, FocusActivatesTheWindow) {
  open("/");
  ASSERT_TRUE(backend_->focus(label_));
  ASSERT_TRUE(pump_until([&] { return backend_->is_focused(label_).value_or(false); }));
  EXPECT_TRUE(host_->saw_event(label_, WindowEventKind::Focused));
}

// Focusing a window that already has the focus leaves it so; once another window took it, focus brings it back.
TEST_F(GtkBackendTest, FocusComesBackFromAnotherWindow) {
  open("/");
  ASSERT_TRUE(backend_->focus(label_));
  ASSERT_TRUE(pump_until([&] { return backend_->is_focused(label_).value_or(false); }));
  // Focusing again needs no pumping: the window keeps the focus.
  ASSERT_TRUE(backend_->focus(label_));
  EXPECT_TRUE(backend_->is_focused(label_).value_or(false));
  shell::WindowOptions other;
  other.label = label_ + "_other";
  other.url = "about:blank";
  ASSERT_TRUE(backend_->create_window(other));
  ASSERT_TRUE(backend_->focus(other.label));
  ASSERT_TRUE(pump_until([&] { return backend_->is_focused(other.label).value_or(false); }));
  ASSERT_TRUE(backend_->focus(label_));
  EXPECT_TRUE(pump_until([&] { return backend_->is_focused(label_).value_or(false); }));
  ASSERT_TRUE(backend_->close(other.label));
  EXPECT_TRUE(pump_until([&] { return !backend_->has_window(other.label); }));
}

// Covers a window that was shown and one that never was. Each pass has its own label, so TearDown
// sees only the last pass's window, which that pass has already closed.
TEST_F(GtkBackendTest, CloseAsksTheHostFirst) {
  for (const bool visible : {true, false}) {
    SCOPED_TRACE(visible ? "shown" : "never shown");
    shell::WindowOptions options;
    options.visible = visible;
    label_ = std::string("close_") + (visible ? "shown" : "hidden");
    open("/", options);
    host_->events.clear();
    host_->prevent_close = true;
    // close only asks the host. With prevent_close set, the window stays and is not destroyed.
    ASSERT_TRUE(backend_->close(label_));
    ASSERT_TRUE(pump_until([&] { return host_->saw_event(label_, WindowEventKind::CloseRequested); }));
    EXPECT_TRUE(backend_->has_window(label_));
    EXPECT_FALSE(host_->saw_event(label_, WindowEventKind::Destroyed));

    host_->prevent_close = false;
    ASSERT_TRUE(backend_->close(label_));
    ASSERT_TRUE(pump_until([&] { return host_->saw_event(label_, WindowEventKind::Destroyed); }));
    EXPECT_FALSE(backend_->has_window(label_));
    // Once the window is destroyed, its label is unknown again.
    EXPECT_FALSE(backend_->evaluate_script(label_, "1;"));
  }
}

TEST_F(GtkBackendTest, UnknownWindowAndDoubleLabelAreErrors) {
  open("/");
  shell::WindowOptions again;
  again.label = label_;
  EXPECT_EQ(backend_->create_window(again).error(),
            "a window with the label UnknownWindowAndDoubleLabelAreErrors already exists");
  const std::string missing = "window not found: nowhere";
  EXPECT_EQ(backend_->show("nowhere").error(), missing);
  EXPECT_EQ(backend_->hide("nowhere").error(), missing);
  EXPECT_EQ(backend_->focus("nowhere").error(), missing);
  EXPECT_EQ(backend_->close("nowhere").error(), missing);
  EXPECT_EQ(backend_->is_visible("nowhere").error(), missing);
  EXPECT_EQ(backend_->outer_size("nowhere").error(), missing);
  EXPECT_EQ(backend_->navigate("nowhere", "about:blank").error(), missing);
  EXPECT_EQ(backend_->evaluate_script("nowhere", "1;").error(), missing);
}

// A 2x2 RGBA icon needs 2 * 2 * 4 = 16 bytes; 15 are given, so creation fails and no window is
// made.
TEST_F(GtkBackendTest, BadIconIsRefused) {
  const std::vector<std::uint8_t> pixels(2 * 2 * 4 - 1, 0);
  shell::WindowOptions options;
  options.label = label_;
  options.icon = shell::Icon{pixels, 2, 2};
  EXPECT_EQ(backend_->create_window(options).error(), "invalid window icon: 2x2 RGBA needs 16 bytes, got 15");
  EXPECT_FALSE(backend_->has_window(label_));
}

TEST_F(GtkBackendTest, TasksPostedFromAWorkerRunOnTheMainThread) {
  bool ran = false;
  bool ran_on_main = false;
  // Starts out true, so the test can only pass if on_main_thread really answered false on the
  // worker.
  bool worker_on_main = true;
  std::thread worker([&] {
    worker_on_main = backend_->on_main_thread();
    backend_->post_to_main([&] {
      ran_on_main = backend_->on_main_thread();
      ran = true;
    });
  });
  worker.join();
  ASSERT_TRUE(pump_until([&] { return ran; }));
  EXPECT_TRUE(ran_on_main);
  EXPECT_FALSE(worker_on_main);
}

TEST_F(GtkBackendTest, RunReturnsTheCodeGivenToQuit) {
  std::vector<int> order;
  // run() keeps the main loop going until quit(7) and returns that code. The inner task is queued,
  // so 2 is pushed before 3.
  backend_->post_to_main([&] {
    order.push_back(1);
    backend_->post_to_main([&] {
      order.push_back(3);
      backend_->quit(7);
    });
    order.push_back(2);  // posting from the main thread never runs the task inline
  });
  EXPECT_EQ(backend_->run(), 7);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A getter a page puts on Object.prototype is not read when the bridge hands a call over.
TEST_F(GtkBackendTest, PageGettersOnObjectPrototypeDoNotBreakCalls) {
  // These are the members a CustomEvent init dictionary has. Getters that throw on them must not
  // reach the call.
  open("/");
  eval(
      "for (const name of ['bubbles', 'composed', 'cancelable', 'detail'])"
      "  Object.defineProperty(Object.prototype, name, {get() { throw new Error('page getter ' + name); },"
      "                                                  configurable: true});"
      "window.__SHELL__.invoke('after_getters', {n: 1});");
  EXPECT_EQ(next().text, R"({"id":1,"cmd":"after_getters","args":{"n":1}})");
}

// Nothing of the shell serves its local-protocol host, so no frame loads it from the network, whoever answers
// the name: here the loopback server, which the system's resolver gives for every ".localhost" name.
TEST_F(GtkBackendTest, TheLocalProtocolHostIsNeverLoadedInAnyFrame) {
  // Points an iframe, two native navigations and a link navigation at the refused host. The page's
  // 1.5 s waits give a frame or link time to load if it were allowed. Afterwards the server must
  // have seen none of the paths, and the window must still show /with-local-frame.
  const std::string port = std::to_string(server_->port());
  const std::string local = "http://shell.localhost:" + port;
  server_->add("/local-top", {"text/html", kPlainPage});
  server_->add("/local-frame", {"text/html", kPlainPage});
  server_->add("/local-link", {"text/html", kPlainPage});
  server_->add("/with-local-frame",
               {"text/html", "<!doctype html><iframe src=\"" + local +
                                 "/local-frame\"></iframe><script>"
                                 "setTimeout(() => window.__SHELL__.invoke('waited'), 1500);</script>"});
  open("/with-local-frame");
  EXPECT_EQ(next().cmd(), "waited");
  // Upper case and a trailing dot name the same host and are refused the same way; navigate itself
  // still returns success.
  for (const std::string& address : {local + "/local-top", "http://SHELL.localhost.:" + port + "/local-top"})
    ASSERT_TRUE(backend_->navigate(label_, address));
  eval("location.href = '" + local +
       "/local-link';"
       "setTimeout(() => window.__SHELL__.invoke('still_here'), 1500);");
  const Message after = next();
  EXPECT_EQ(after.cmd(), "still_here");
  EXPECT_EQ(after.url, server_->url("/with-local-frame"));
  for (const char* path : {"/local-frame", "/local-top", "/local-link"}) EXPECT_FALSE(server_->requested(path)) << path;
  EXPECT_EQ(backend_->current_url(label_).value_or(""), server_->url("/with-local-frame"));
}

// A port on loopback that nothing listens on, for now.
int closed_port() {
  // Binding port 0 lets the kernel pick a free loopback port. Closing the socket leaves that port
  // free, until something else takes it.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

// The screen as it is now, as a PNG in the test's working folder, for a person to look at.
void screenshot(const char* name) {
  // Grabs the whole root window, at its current size.
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, name, "png", nullptr, nullptr));
  g_object_unref(shot);
}

// The service out of reach: the built-in page takes its place under the failed address, with no rights at all,
// until its button loads the address again.
TEST_F(GtkBackendTest, AFailedLoadShowsTheBuiltInPageUntilTheRetryLoadsTheService) {
  // The load fails on a port nobody listens on. A reset is still logged, and current_url still
  // names the failed address.
  const int port = closed_port();
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  shell::WindowOptions options;
  options.label = label_;
  options.url = address;
  options.width = 900;
  options.height = 600;
  ASSERT_TRUE(backend_->create_window(options));
  const std::string reset = "reset " + label_;
  ASSERT_TRUE(pump_until([&] { return std::find(host_->log.begin(), host_->log.end(), reset) != host_->log.end(); }));
  EXPECT_EQ(backend_->current_url(label_).value_or(""), address);
  // The check is never true, so this just runs the loop for the full second.
  pump_until([] { return false; }, std::chrono::seconds(1));  // let it paint
  screenshot("service-unreachable.png");

  eval("window.__SHELL__ && window.__SHELL__.invoke('from_built_in_page');");
  // Tries to forge a call through the message handler, in case the built-in page can reach it.
  eval(
      "window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.shell &&"
      "  window.webkit.messageHandlers.shell.postMessage(location.href + '\\n{\"id\":5,\"cmd\":\"forged\"}');");
  // Starts a server on that same port, so the retry can now succeed.
  shell_test::LoopbackServer service(port);
  service.add("/", {"text/html", kPlainPage});
  eval("document.getElementById('retry').click();");
  const Message ready = next();
  EXPECT_EQ(ready.cmd(), "__shell_ready__");
  EXPECT_EQ(ready.url, address);
  EXPECT_TRUE(service.requested("/"));
  // Only ready messages came, so neither call from the built-in page reached the host.
  for (const auto& message : host_->of(label_)) EXPECT_EQ(message.cmd(), "__shell_ready__") << message.text;
}

// Under a display the test runs itself again with one that does not exist; without one it checks directly.
TEST(GtkBackendInit, WithoutADisplayNamesTheCause) {
  // The child runs this same test with DISPLAY set to this name, which makes it take the direct
  // check below.
  constexpr char kMissing[] = ":4242";
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) GTEST_SKIP() << "a Wayland session would open";
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && std::string(display) != kMissing) {
    // A copy of this process's environment with only DISPLAY changed; freed with g_strfreev.
    char** env = g_environ_setenv(g_get_environ(), "DISPLAY", kMissing, TRUE);
    // /proc/self/exe is the running test binary itself, and the filter limits the child to this
    // test.
    const char* argv[] = {"/proc/self/exe", "--gtest_filter=GtkBackendInit.*", nullptr};
    int status = 0;
    gchar* out = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr,
                             &status, nullptr));
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << out;
    // A skipped or filtered-out test would show 0 tests, so this proves the child really ran the
    // check and passed.
    EXPECT_NE(std::string(out).find("[  PASSED  ] 1 test."), std::string::npos) << out;
    g_free(out);
    g_strfreev(env);
    return;
  }
  FakeHost host;
  auto backend = shell::gtk::make_backend();
  auto started = backend->init(host, {});
  ASSERT_FALSE(started);
  // With DISPLAY set to a name that cannot open, the error names that display; with no DISPLAY at
  // all, it is just "no display".
  EXPECT_EQ(started.error(), display != nullptr ? std::string("cannot open display: ") + kMissing : "no display");
}

}  // namespace
