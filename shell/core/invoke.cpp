/*
 * Gives one page call its answer handle. The sink is taken out on the first settle, so a call
 * answers once and later answers are dropped. An unanswered call is rejected when it is destroyed
 * or overwritten by move assignment. The argument reader is made lazily and dropped on every move,
 * since it refers into this call's command and body.
 */
#include "shell/core/invoke.hpp"

#include <fmt/format.h>

#include "platform/json/byte_array.hpp"
#include "platform/json/json_text.hpp"
#include "shell/bridge/byte_refs.hpp"
#include "shell/core/app.hpp"
#include "shell/core/args.hpp"

namespace shell {

void AnswerSink::settle_bytes(std::uint64_t call_id, std::vector<std::uint8_t> bytes) {
  // The default turns the bytes into a JSON array of numbers and sends that through the ordinary
  // settle.
  settle(call_id, true, platform::json::byte_array_json(bytes));
}

void AnswerSink::settle_value(std::uint64_t call_id, bool ok, PageValue value) {
  // Replaces each byte array reference in the value with its array of numbers before settling.
  settle(call_id, ok, bridge::expand_byte_arrays(value));
}

Invoke::Invoke(std::string command, Body body, CallerOrigin origin, std::string webview_label, std::string window_label,
               std::shared_ptr<AnswerSink> sink, std::uint64_t call_id, const AppHandle* app,
               std::uint64_t page_generation)
    : command_(std::move(command)),
      body_(std::move(body)),
      origin_(std::move(origin)),
      webview_(std::move(webview_label)),
      window_(std::move(window_label)),
      sink_(std::move(sink)),
      call_id_(call_id),
      generation_(page_generation),
      app_(app ? std::make_unique<AppHandle>(*app) : nullptr) {}

// The argument reader refers into the call it was made for, so a moved call makes its own anew.
Invoke::Invoke(Invoke&& other) noexcept
    : command_(std::move(other.command_)),
      body_(std::move(other.body_)),
      origin_(std::move(other.origin_)),
      webview_(std::move(other.webview_)),
      window_(std::move(other.window_)),
      sink_(std::move(other.sink_)),
      call_id_(other.call_id_),
      generation_(other.generation_),
      app_(std::move(other.app_)) {
  // Clearing the source's sink keeps its destructor from rejecting a call that now lives here.
  other.sink_.reset();
  other.args_.reset();
}

Invoke& Invoke::operator=(Invoke&& other) noexcept {
  if (this != &other) {
    // A call still pending on this side is rejected first, so its page is answered rather than
    // left waiting.
    if (sink_) reject(fmt::format("Command {} was not answered", command_));
    command_ = std::move(other.command_);
    body_ = std::move(other.body_);
    origin_ = std::move(other.origin_);
    webview_ = std::move(other.webview_);
    window_ = std::move(other.window_);
    sink_ = std::move(other.sink_);
    call_id_ = other.call_id_;
    generation_ = other.generation_;
    app_ = std::move(other.app_);
    other.sink_.reset();
    other.args_.reset();
    // Any reader made for the old body would refer into data now replaced, so it is dropped too.
    args_.reset();
  }
  return *this;
}

Invoke::~Invoke() {
  if (sink_) reject(fmt::format("Command {} was not answered", command_));
}

const AppHandle& Invoke::app() const { return *app_; }

void Invoke::reject_unknown() { reject(fmt::format("Command {} not found", command_)); }

ArgReader& Invoke::args() {
  // Made on first use and kept, so later calls share one reader over command_ and body_.
  if (!args_) args_ = std::make_unique<ArgReader>(command_, body_);
  return *args_;
}

void Invoke::settle(bool ok, std::string json) {
  if (!sink_) return;
  // The sink is moved out before settling, so answered() is already true during the call and any
  // re-entrant answer is a no-op.
  auto sink = std::move(sink_);
  sink_.reset();
  sink->settle(call_id_, ok, std::move(json));
}

void Invoke::resolve_null() { settle(true, "null"); }
void Invoke::resolve(bool value) { settle(true, value ? "true" : "false"); }
void Invoke::resolve(std::uint64_t value) { settle(true, std::to_string(value)); }
void Invoke::resolve_string(std::string_view text) { settle(true, platform::json::quote(text)); }
void Invoke::resolve_json(std::string json_text) { settle(true, std::move(json_text)); }
void Invoke::reject(std::string_view text) { settle(false, platform::json::quote(text)); }

void Invoke::resolve_bytes(std::vector<std::uint8_t> bytes) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  sink_.reset();
  sink->settle_bytes(call_id_, std::move(bytes));
}

void Invoke::resolve_value(PageValue value) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  sink_.reset();
  sink->settle_value(call_id_, true, std::move(value));
}

}  // namespace shell
