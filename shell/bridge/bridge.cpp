/*
 * Implements the native end of the page bridge, keeping one Page per webview label. Each Page
 * holds a generation number, a ready flag, queued operations, listeners, the tokens of offered
 * bodies and an answer sink bound to that generation. Messages enter through on_page_message,
 * which handles the ready handshake and returns calls. Answers come back through PageSink, which
 * moves to the main thread and calls settle, and settle drops any answer whose generation is
 * stale. Values large enough go out as bodies under random tokens, small byte arrays are inlined,
 * and anything sent to a page waits until that page has said it is ready.
 */
#include "shell/bridge/bridge.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <cctype>
#include <cerrno>

#include "platform/json/json_text.hpp"
#include "platform/json/scan.hpp"
#include "shell/bridge/byte_refs.hpp"
#include "shell/bridge/protocol.hpp"
#include "shell/core/app.hpp"
#include "shell/core/args.hpp"
#include "shell/core/log.hpp"

namespace shell::bridge {

namespace {

constexpr std::string_view kTarget = "shell";

// Hands answers to the page load that made the call; a later page load never sees them.
class PageSink final : public AnswerSink {
 public:
  // The generation is fixed when the sink is made, so every answer through this sink is tagged
  // with the page load that created it.
  PageSink(std::weak_ptr<Bridge> bridge, Bridge::Post post, std::function<bool()> on_main, std::string label,
           std::uint64_t generation)
      : bridge_(std::move(bridge)),
        post_(std::move(post)),
        on_main_(std::move(on_main)),
        label_(std::move(label)),
        generation_(generation) {}

  void settle(std::uint64_t call_id, bool ok, std::string json) override {
    // Large texts are searched for byte arrays once, off the main thread when the answer comes from a worker.
    PageValue value = json.size() > kBodyThreshold ? extract_byte_arrays(std::move(json), kRawBytesMin)
                                                   : PageValue{std::move(json), {}};
    deliver(call_id, ok, std::move(value));
  }
  void settle_bytes(std::uint64_t call_id, std::vector<std::uint8_t> bytes) override {
    PageValue value;
    // The answer text is just a reference to index 0, the value's only byte array.
    value.json = bytes_reference(0);
    value.bytes.push_back(std::move(bytes));
    deliver(call_id, true, std::move(value));
  }
  void settle_value(std::uint64_t call_id, bool ok, PageValue value) override {
    // A value that already carries byte arrays is treated as already extracted and is left as it
    // is.
    if (value.bytes.empty() && value.json.size() > kBodyThreshold)
      value = extract_byte_arrays(std::move(value.json), kRawBytesMin);
    deliver(call_id, ok, std::move(value));
  }

 private:
  void deliver(std::uint64_t call_id, bool ok, PageValue value) {
    auto bridge = bridge_.lock();  // held while the task is posted, so the loop that runs it is still there
    if (!bridge) return;
    // The task holds only a weak pointer, so it does nothing if the Bridge is destroyed before the
    // task runs.
    auto task = [weak = bridge_, label = label_, gen = generation_, call_id, ok, value = std::move(value)]() mutable {
      if (auto b = weak.lock()) b->settle(label, gen, call_id, ok, std::move(value));
    };
    // Bridge::settle must run on the main thread, so the task runs inline only there and is posted
    // otherwise.
    if (on_main_()) task();
    else post_(std::move(task));
  }

  std::weak_ptr<Bridge> bridge_;
  Bridge::Post post_;
  std::function<bool()> on_main_;
  std::string label_;
  std::uint64_t generation_;
};

// Small byte arrays are cheaper as numbers inside the text than as a body of their own.
PageValue inline_small_arrays(PageValue value) {
  // A value without byte arrays starts as not small, so it is returned unchanged.
  bool small = !value.bytes.empty();
  std::size_t total = value.json.size();
  for (const auto& b : value.bytes) {
    // Each byte is counted as 4 characters, the most one takes as decimal text plus a comma, as in
    // "255,". For example, one 10-byte array in 100 characters of text counts as 140.
    total += b.size() * 4;
    small = small && b.size() < kRawBytesMin;
  }
  // Arrays are inlined only when every one is shorter than kRawBytesMin and the estimated total
  // stays within kBodyThreshold.
  if (!small || total > kBodyThreshold) return value;
  return PageValue{expand_byte_arrays(value), {}};
}

}  // namespace

std::string random_token() {
  std::uint64_t r[2] = {0, 0};
  std::size_t got = 0;
  // getrandom may return fewer bytes than requested or be interrupted by a signal, so the loop
  // continues until all 16 bytes arrive. Any other error is fatal.
  while (got < sizeof r) {
    const ssize_t n = ::getrandom(reinterpret_cast<char*>(r) + got, sizeof r - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) fatal("getrandom failed");
  }
  // Two 64-bit words, each written as 16 zero-padded hex digits, make a 32-character token.
  return fmt::format("{:016x}{:016x}", r[0], r[1]);
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // The cast to unsigned char keeps isalnum defined for bytes above 127.
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

Bridge::Bridge(Backend& backend, Post post, std::function<bool()> on_main)
    : backend_(backend), post_(std::move(post)), on_main_(std::move(on_main)) {}

Bridge::Page& Bridge::page(std::string_view label) {
  auto it = pages_.find(label);
  if (it == pages_.end()) {
    it = pages_.emplace(std::string(label), Page{}).first;
    // Each new entry takes a fresh generation, so a label reopened after on_page_gone never
    // matches answers meant for its earlier load.
    it->second.generation = next_generation_++;
    it->second.sink =
        std::make_shared<PageSink>(weak_from_this(), post_, on_main_, std::string(label), it->second.generation);
  }
  return it->second;
}

void Bridge::open_page(std::string_view label) { page(label); }

void Bridge::on_page_reset(std::string_view label) {
  Page& p = page(label);
  // Bodies the old page never collected would otherwise stay in memory for good.
  for (const auto& token : p.tokens) backend_.withdraw_body(label, token);
  p.tokens.clear();
  // The new generation makes the old sink's pending answers fail the check in settle. The sink is
  // replaced so that new calls carry the new generation.
  p.generation = next_generation_++;
  p.ready = false;
  // Queued operations of the old load are discarded, and the new page must send ready again.
  p.queued.clear();
  p.listeners.clear();
  p.sink = std::make_shared<PageSink>(weak_from_this(), post_, on_main_, std::string(label), p.generation);
}

void Bridge::on_page_gone(std::string_view label) {
  auto it = pages_.find(label);
  // An unknown label is ignored.
  if (it == pages_.end()) return;
  for (const auto& token : it->second.tokens) backend_.withdraw_body(label, token);
  pages_.erase(it);
}

void Bridge::when_ready(const std::string& label, std::function<void()> op) {
  Page& p = page(label);
  if (!p.ready) {
    p.queued.push_back(std::move(op));
    return;
  }
  // Runs immediately once the page is ready. Queued lambdas live in pages_, a member, so their
  // captured this never outlives the Bridge.
  op();
}

std::optional<std::string> Bridge::offer_if_large(const std::string& label, PageValue& value) {
  value = inline_small_arrays(std::move(value));
  // After inlining, a value needs a body only if it still has a byte array or its text exceeds
  // kBodyThreshold.
  if (value.bytes.empty() && value.json.size() <= kBodyThreshold) return std::nullopt;
  std::string token = random_token();
  // The token is recorded before the body is offered, so a reset or removal of the page withdraws
  // it.
  page(label).tokens.push_back(token);
  backend_.offer_body(label, token, std::move(value));
  return token;
}

void Bridge::settle(const std::string& label, std::uint64_t generation, std::uint64_t call_id, bool ok,
                    PageValue value) {
  auto it = pages_.find(label);
  if (it == pages_.end() || it->second.generation != generation) return;  // the page that asked is gone
  // A body is offered at once, so a page that goes away before it is ready drops it with the others.
  if (auto token = offer_if_large(label, value)) {
    // The answer is sent by token once the page is ready, and the page fetches the body itself.
    when_ready(label, [this, label, call_id, ok, token = std::move(*token)] {
      (void)backend_.settle_call_from_body(label, call_id, ok, token);
    });
    return;
  }
  when_ready(label, [this, label, call_id, ok, json = std::move(value.json)]() mutable {
    (void)backend_.settle_call(label, call_id, ok, std::move(json));
  });
}

void Bridge::deliver(const std::string& label, const std::string& event, PageValue value) {
  if (auto token = offer_if_large(label, value)) {
    when_ready(label, [this, label, event, token = std::move(*token)] {
      (void)backend_.deliver_event_from_body(label, event, token);
    });
    return;
  }
  when_ready(label, [this, label, event, json = std::move(value.json)]() mutable {
    (void)backend_.deliver_event(label, event, std::move(json));
  });
}

void Bridge::emit(std::optional<std::string> target, std::string event, PageValue payload) {
  auto task = [weak = weak_from_this(), target = std::move(target), event = std::move(event),
               payload = std::move(payload)]() mutable {
    // The task runs on the main thread, where pages_ may be read.
    auto b = weak.lock();
    if (!b) return;
    std::vector<std::string> labels;
    // Receivers are collected first so that the last one is known and can take the payload by
    // move.
    for (auto& [label, p] : b->pages_) {
      if (target && label != *target) continue;
      auto l = p.listeners.find(event);
      // unlisten can leave an event with an empty set, and such events are skipped.
      if (l != p.listeners.end() && !l->second.empty()) labels.push_back(label);
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
      // The last receiver takes the payload itself; the others get copies.
      PageValue value = i + 1 == labels.size() ? std::move(payload) : payload;
      b->deliver(labels[i], event, std::move(value));
    }
  };
  if (on_main_()) task();
  else post_(std::move(task));
}

std::optional<Bridge::Call> Bridge::on_page_message(std::string_view label, std::string_view message,
                                                    std::vector<Bytes> buffers) {
  // A message from a label not seen before creates its entry.
  Page& p = page(label);
  auto parsed = parse_page_message(message, std::move(buffers));
  if (!parsed) {
    SHELL_WARN(kTarget, "rejected page message: {}", log::outside(parsed.error().text));
    // A broken message whose id is known is answered with its error text as a JSON string. An id
    // of 0 gets no answer.
    if (parsed.error().id) p.sink->settle(parsed.error().id, false, platform::json::quote(parsed.error().text));
    return std::nullopt;
  }
  if (parsed->ready) {
    p.ready = true;
    // The queue is moved out before the operations run, and clear leaves the moved-from vector
    // empty.
    auto queued = std::move(p.queued);
    p.queued.clear();
    // Queued operations run in the order they were queued.
    for (auto& op : queued) op();
    return std::nullopt;
  }
  return Call{std::move(*parsed), p.sink, p.generation};
}

namespace {
constexpr std::string_view kBadEventName =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
}  // namespace

void Bridge::invoke_event_feature(std::string_view command, Invoke& call) {
  namespace js = platform::json::scan;
  auto& a = call.args();
  if (command == "listen" || command == "unlisten") {
    auto event = a.text("event");
    if (rejected(call, event)) return;
    if (!valid_event_name(*event)) return call.reject(kBadEventName);
    // listen reads "handler" and unlisten reads "eventId", and both refer to the same id. For
    // example, listening with handler 7 resolves 7, and unlistening with eventId 7 removes it.
    auto id = a.unsigned_integer(command == "listen" ? "handler" : "eventId");
    if (rejected(call, id)) return;
    Page& p = page(call.webview_label());
    if (command == "listen") {
      // Listening twice with the same id stores it once.
      p.listeners[*event].insert(*id);
      return call.resolve(*id);
    }
    // An unknown event or id still resolves null.
    if (auto it = p.listeners.find(*event); it != p.listeners.end()) it->second.erase(*id);
    return call.resolve_null();
  }
  if (command == "emit" || command == "emit_to") {
    std::optional<std::string> target;
    if (command == "emit_to") {
      auto t = a.optional_value("target");
      if (rejected(call, t)) return;
      // t is an optional of an optional, and a missing target key is rejected.
      if (!*t)
        return call.reject(invalid_args("target", call.command(), "command emit_to missing required key target"));
      // A label, or an object whose "label" is one.
      std::optional<js::Value> label;
      if ((*t)->type == js::Type::String) {
        label = **t;
      } else if (auto fields = js::members(**t)) {
        const js::Value* l = js::find(*fields, "label");
        if (l && l->type == js::Type::String) label = *l;
      }
      if (label)
        if (auto text = js::decode_string(*label)) target = std::move(*text);
      // A target that is neither a string nor an object with a string "label" is rejected.
      if (!target) return call.reject(invalid_args("target", call.command(), "expected a label"));
    }
    auto event = a.text("event");
    if (rejected(call, event)) return;
    if (!valid_event_name(*event)) return call.reject(kBadEventName);
    auto payload = a.raw("payload");
    if (rejected(call, payload)) return;
    // Raw byte arrays the page sent inside the payload go on raw to the listeners, moved rather than copied.
    PageValue value{payload->value_or("null"), std::move(call.body().buffers)};
    emit(std::move(target), std::move(*event), std::move(value));
    return call.resolve_null();
  }
  // Any other command is rejected as unknown.
  call.reject_unknown();
}

}  // namespace shell::bridge
