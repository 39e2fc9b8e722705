#pragma once
// The native end of the page bridge: one entry a page load, its answer sink, the ready handshake and the
// operations queued before it, bodies offered under tokens, event listeners and the event feature's commands.
// Everything runs on the main thread except what says otherwise.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/page_message.hpp"
#include "shell/core/backend.hpp"
#include "shell/core/invoke.hpp"

namespace shell::bridge {

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  using Post = std::function<void(std::move_only_function<void()>)>;
  Bridge(Backend& backend, Post post, std::function<bool()> on_main);

  // A page that called: what it asked for and where its answer goes.
  struct Call {
    PageMessage message;
    std::shared_ptr<AnswerSink> sink;
    std::uint64_t generation = 0;  // the page load that called
  };
  // Reads a message of the page now in `label`. The ready handshake and broken messages are handled here (the
  // latter answered when their id is known); a call is handed back for dispatch.
  std::optional<Call> on_page_message(std::string_view label, std::string_view message, std::vector<Bytes> buffers);
  // The view `label` started a new document: the old page's calls, listeners and bodies are dropped.
  void on_page_reset(std::string_view label);
  void on_page_gone(std::string_view label);
  // The current page load of `label` (0 when none), and a generation no load has had yet.
  std::uint64_t generation(std::string_view label) const {
    auto it = pages_.find(label);
    return it == pages_.end() ? 0 : it->second.generation;
  }
  std::uint64_t next_generation() const { return next_generation_; }
  // Makes the entry of a window's page before its first load.
  void open_page(std::string_view label);

  // Any thread. To every page with a listener of `event`, or to the pages of one window label.
  void emit(std::optional<std::string> target, std::string event, PageValue payload);
  // "plugin:event|<command>": listen, unlisten, emit, emit_to.
  void invoke_event_feature(std::string_view command, Invoke& call);

  // Main thread: the answer of call `call_id` of the page load `generation` in `label`.
  void settle(const std::string& label, std::uint64_t generation, std::uint64_t call_id, bool ok, PageValue value);

 private:
  struct Page {
    std::uint64_t generation = 0;
    bool ready = false;
    std::vector<std::function<void()>> queued;  // operations before the page said it was ready
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;
    std::shared_ptr<AnswerSink> sink;
    std::vector<std::string> tokens;  // bodies offered to this page load
  };
  Page& page(std::string_view label);
  void when_ready(const std::string& label, std::function<void()> op);
  // Offers `value` as a body when it must go as one, and gives its token.
  std::optional<std::string> offer_if_large(const std::string& label, PageValue& value);
  void deliver(const std::string& label, const std::string& event, PageValue value);

  Backend& backend_;
  Post post_;
  std::function<bool()> on_main_;
  std::map<std::string, Page, std::less<>> pages_;
  std::uint64_t next_generation_ = 1;
};

// Unguessable: 128 bits from the system's CSPRNG, as hex.
std::string random_token();
// Letters, digits, '-', '/', ':' and '_', at least one.
bool valid_event_name(std::string_view name);

}  // namespace shell::bridge
