#pragma once
// One page call as commands receive it: name, body, caller and an answer handle that settles exactly once.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url.hpp"
#include "shell/core/page_ref.hpp"
#include "shell/core/page_value.hpp"
#include "shell/core/result.hpp"

namespace shell {

class AppHandle;
class ArgReader;

struct CallerOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Remote;
  std::string url;  // the calling page's address
  std::optional<platform::url::Url> parsed;  // the same, parsed once for every check

  bool local() const { return kind == Kind::Local; }
};

// Where an answer goes. The shell's own sink hands it to the page that called; tests and benchmarks use theirs.
// `json` is one complete JSON text; for `bytes_answer` the value is an array of numbers.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  virtual void settle(std::uint64_t call_id, bool ok, std::string json) = 0;
  // A resolve with raw bytes; the default writes them as a JSON array.
  virtual void settle_bytes(std::uint64_t call_id, std::vector<std::uint8_t> bytes);
  // A value with raw byte arrays; the default writes them as JSON arrays.
  virtual void settle_value(std::uint64_t call_id, bool ok, PageValue value);
};

// The body of a call: a JSON text, or raw bytes when the page sent a bytes payload.
struct Body {
  bool is_bytes = false;
  std::string json = "{}";           // when !is_bytes
  std::vector<std::uint8_t> bytes;   // when is_bytes
  std::vector<Bytes> buffers;        // raw byte arrays that references in `json` stand for
};

class Invoke {
 public:
  Invoke(std::string command, Body body, CallerOrigin origin, std::string webview_label, std::string window_label,
         std::shared_ptr<AnswerSink> sink, std::uint64_t call_id, const AppHandle* app,
         std::uint64_t page_generation = 0);
  Invoke(Invoke&&) noexcept;
  Invoke& operator=(Invoke&&) noexcept;
  Invoke(const Invoke&) = delete;
  Invoke& operator=(const Invoke&) = delete;
  ~Invoke();  // an unanswered live call is rejected, so the page never waits forever

  std::string_view command() const { return command_; }
  const Body& body() const { return body_; }
  Body& body() { return body_; }  // argument readers move raw byte arrays out of it
  const CallerOrigin& origin() const { return origin_; }
  std::string_view webview_label() const { return webview_; }
  std::string_view window_label() const { return window_; }
  // The page load that made the call: what owns the resources it opens.
  PageRef page() const { return {webview_, generation_}; }
  const AppHandle& app() const;
  bool answered() const { return sink_ == nullptr; }

  // Reads the body's arguments with the shell's error texts.
  ArgReader& args();

  void resolve_null();
  void resolve(bool value);
  void resolve(std::uint64_t value);
  void resolve_string(std::string_view text);
  void resolve_json(std::string json_text);  // one complete JSON text
  void resolve_bytes(std::vector<std::uint8_t> bytes);
  // JSON with references to raw byte arrays; the page sees each one as its array of numbers.
  void resolve_value(PageValue value);
  void reject(std::string_view text);
  // "Command {} not found", for a name that nothing handles.
  void reject_unknown();

 private:
  void settle(bool ok, std::string json);

  std::string command_;
  Body body_;
  CallerOrigin origin_;
  std::string webview_;
  std::string window_;
  std::shared_ptr<AnswerSink> sink_;
  std::uint64_t call_id_ = 0;
  std::uint64_t generation_ = 0;
  std::unique_ptr<AppHandle> app_;
  std::unique_ptr<ArgReader> args_;
};

}  // namespace shell
