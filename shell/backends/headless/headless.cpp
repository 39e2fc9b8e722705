/*
 * An in-memory backend in which test threads and a main loop share one mutex. Test calls queue
 * tasks with post_to_main, and run() executes them one at a time with the lock released. Each page
 * call gets an id from its label's own counter and a promise kept in that page's pending map.
 * settle_call or settle_call_from_body fulfils and removes the promise, while load_page drops
 * every pending promise and event. Window operations go through op(), which first uses up any
 * failure set with fail_next and then records the operation name. Dialogs take the scripted
 * answers in order and are settled later through the same queue.
 */
#include "shell/backends/headless/headless.hpp"

#include <fmt/format.h>

#include <charconv>

#include "platform/json/byte_array.hpp"
#include "platform/json/json_text.hpp"
#include "shell/bridge/byte_refs.hpp"
#include "shell/bridge/protocol.hpp"

namespace shell::headless {
namespace {

// The first message each freshly loaded page sends: id 0 with empty args.
const std::string kReady = fmt::format(R"({{"id":0,"cmd":"{}","args":{{}}}})", bridge::kReadyCommand);

// The rejection given to a call settled from a token with no body waiting; quote turns the text
// into a JSON string literal.
std::string not_available(std::string_view token) {
  return platform::json::quote(fmt::format("channel body {} is not available (status 404)", token));
}

}  // namespace

HeadlessBackend::HeadlessBackend() = default;
HeadlessBackend::~HeadlessBackend() = default;

// Only one failure is held per op name: a second request before it fires replaces the text.
void HeadlessBackend::fail_next(std::string op, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[std::move(op)] = std::move(text);
}

// Removing the entry makes a scripted failure fire exactly once, on the first matching operation.
std::optional<std::string> HeadlessBackend::take_failure(const std::string& op) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  std::string text = std::move(it->second);
  failures_.erase(it);
  return text;
}

// Ids count per label from 1, so the first two calls on "main" get 1 and 2. pages_[label] creates
// a page for an unknown label, and that promise then waits until a settle or load_page clears it.
// The url stays empty when no window has the label.
std::future<Answer> HeadlessBackend::send(std::string label, std::string command, std::string body_member,
                                          std::vector<std::vector<std::uint8_t>> buffers) {
  std::promise<Answer> promise;
  auto future = promise.get_future();
  std::uint64_t id;
  std::string url;
  {
    std::lock_guard lock(mutex_);
    Page& page = pages_[label];
    id = page.next_id++;
    page.pending.emplace(id, std::move(promise));
    if (auto w = windows_.find(label); w != windows_.end()) url = w->second.url;
  }
  // For example, invoke("main", "ping") as call 1 gives {"id":1,"cmd":"ping","args":{}}.
  // body_member is spliced in verbatim, so it must already be a valid JSON member.
  std::string message = fmt::format("{{\"id\":{},\"cmd\":{},{}}}", id, platform::json::quote(command), body_member);
  post_to_main([this, label = std::move(label), url = std::move(url), message = std::move(message),
                buffers = std::move(buffers)]() mutable {
    // The presence of buffers picks the host entry point: without any, the text goes alone.
    if (buffers.empty()) host_->on_page_message(label, url, std::move(message));
    else host_->on_page_message_bytes(label, url, std::move(message), std::move(buffers));
  });
  return future;
}

std::future<Answer> HeadlessBackend::invoke_raw(std::string label, std::string command, std::string args_json,
                                                std::vector<std::vector<std::uint8_t>> buffers) {
  return send(std::move(label), std::move(command), "\"args\":" + args_json, std::move(buffers));
}

std::future<Answer> HeadlessBackend::invoke(std::string label, std::string command, std::string args_json) {
  return send(std::move(label), std::move(command), "\"args\":" + args_json);
}

std::future<Answer> HeadlessBackend::invoke_bytes(std::string label, std::string command,
                                                  std::vector<std::uint8_t> bytes) {
  // No buffers are passed, so the bytes reach the host only inside the text, as byte_array_json
  // renders them.
  return send(std::move(label), std::move(command), "\"bytes\":" + platform::json::byte_array_json(bytes));
}

void HeadlessBackend::post_raw(std::string label, std::string message) {
  // The URL is looked up when the task runs, not when it is posted, so a navigation queued earlier
  // is already reflected.
  post_to_main([this, label = std::move(label), message = std::move(message)]() mutable {
    std::string url;
    {
      std::lock_guard lock(mutex_);
      if (auto w = windows_.find(label); w != windows_.end()) url = w->second.url;
    }
    host_->on_page_message(label, url, std::move(message));
  });
}

// The caller picks the id and next_id is not advanced. The promise is registered before the
// message is queued, so no answer can arrive ahead of it.
std::future<Answer> HeadlessBackend::post_raw(std::string label, std::uint64_t id, std::string message) {
  std::promise<Answer> promise;
  auto future = promise.get_future();
  {
    std::lock_guard lock(mutex_);
    pages_[label].pending.emplace(id, std::move(promise));
  }
  post_raw(std::move(label), std::move(message));
  return future;
}

std::future<Answer> HeadlessBackend::listen(std::string label, std::string event) {
  // A static counter, so handler numbers are shared by all backends and labels, starting at 1.
  static std::atomic<std::uint64_t> next_handler{1};
  return invoke(std::move(label), "plugin:event|listen",
                fmt::format(R"({{"event":{},"target":{{"kind":"Any"}},"handler":{}}})", platform::json::quote(event),
                            next_handler++));
}

void HeadlessBackend::load_page(std::string label, std::string url) {
  // All of the work runs on the main thread. If the label has no window, nothing happens, and a
  // wait_loaded on a label never loaded times out.
  post_to_main([this, label = std::move(label), url = std::move(url)] {
    {
      std::lock_guard lock(mutex_);
      auto w = windows_.find(label);
      if (w == windows_.end()) return;
      w->second.url = url;
      Page& page = pages_[label];
      // The old page is gone: its calls never settle, as in a browser.
      page.pending.clear();
      page.events.clear();
    }
    // Host callbacks run after the lock is released, reset first, so the host drops the old page's
    // state before the new page says it is ready.
    host_->on_page_reset(label);
    host_->on_page_message(label, url, kReady);
    std::lock_guard lock(mutex_);
    // loaded is set only after the ready message was handed to the host. It is never set back to
    // false here, so once a page has loaded, wait_loaded returns at once for later navigations.
    pages_[label].loaded = true;
    wake_.notify_all();
  });
}

bool HeadlessBackend::wait_loaded(const std::string& label, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Looking up an unknown label inserts an empty page, whose loaded is false until a load
  // completes.
  return wake_.wait_for(lock, timeout, [&] { return pages_[label].loaded; });
}

void HeadlessBackend::on_event(std::function<bool(const std::string& label, PageEvent& event)> hook) {
  std::lock_guard lock(mutex_);
  event_hook_ = std::move(hook);
}

void HeadlessBackend::on_raw_event(
    std::function<bool(const std::string& label, const std::string& event, const PageValue& value)> hook) {
  std::lock_guard lock(mutex_);
  raw_event_hook_ = std::move(hook);
}

// Returns a copy; an unknown label gives an empty list and creates a page entry.
std::vector<PageEvent> HeadlessBackend::events(const std::string& label) {
  std::lock_guard lock(mutex_);
  return pages_[label].events;
}

std::optional<WindowState> HeadlessBackend::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> HeadlessBackend::opened_externally() {
  std::lock_guard lock(mutex_);
  return opened_;
}

// True means the host vetoed the close and the window remains; a missing window gives false. Only
// windows_ is erased, so the page entry with its events and pending calls stays behind.
std::future<bool> HeadlessBackend::request_close(std::string label) {
  return on_main([this, label = std::move(label)] {
    if (!has_window(label)) return false;
    if (host_->on_window_event(label, WindowEventKind::CloseRequested)) return true;
    {
      std::lock_guard lock(mutex_);
      windows_.erase(label);
    }
    host_->on_window_event(label, WindowEventKind::Destroyed);
    return false;
  });
}

// The thread calling init counts as the main thread until run() records its own thread.
Result<void> HeadlessBackend::init(BackendHost& host, const BackendSettings& settings) {
  if (auto f = take_failure("init")) return fail(*f);
  host_ = &host;
  settings_ = settings;
  std::lock_guard lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  return {};
}

// A duplicate label fails without recording anything. A fresh Page wipes any earlier state under
// that label. The window is focused only when it is both visible and asked for focus. The ready
// message arrives once run() reaches the queued load.
Result<void> HeadlessBackend::create_window(const WindowOptions& options) {
  if (auto f = take_failure("create_window")) return fail(*f);
  {
    std::lock_guard lock(mutex_);
    if (windows_.contains(options.label))
      return fail(fmt::format("a window with label `{}` already exists", options.label));
    WindowState w;
    w.options = options;
    w.visible = options.visible;
    w.focused = options.visible && options.focus;
    w.url = options.url;
    w.ops.push_back("create");
    windows_.emplace(options.label, std::move(w));
    pages_[options.label] = Page{};
  }
  load_page(options.label, options.url);
  return {};
}

bool HeadlessBackend::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

// The scripted failure is checked before the window lookup, so it fires, and is used up, even for
// an unknown label. change runs under the lock, so it must not call methods that lock mutex_.
Result<void> HeadlessBackend::op(std::string_view label, const char* name,
                                 const std::function<void(WindowState&)>& change) {
  if (auto f = take_failure(name)) return fail(*f);
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(std::string(kWindowNotFound));
  it->second.ops.emplace_back(name);
  if (change) change(it->second);
  return {};
}

Result<void> HeadlessBackend::show(std::string_view l) {
  return op(l, "show", [](WindowState& w) { w.visible = true; });
}
Result<void> HeadlessBackend::hide(std::string_view l) {
  return op(l, "hide", [](WindowState& w) {
    w.visible = false;
    w.focused = false;
  });
}
Result<void> HeadlessBackend::minimize(std::string_view l) {
  return op(l, "minimize", [](WindowState& w) {
    w.minimized = true;
    w.focused = false;
  });
}
Result<void> HeadlessBackend::unminimize(std::string_view l) {
  return op(l, "unminimize", [](WindowState& w) { w.minimized = false; });
}
Result<void> HeadlessBackend::focus(std::string_view l) {
  return op(l, "focus", [this](WindowState& w) {
    // Every window loses focus first, so focusing a hidden window leaves no window focused.
    for (auto& [name, other] : windows_) other.focused = false;
    w.focused = w.visible;
  });
}
Result<void> HeadlessBackend::close(std::string_view l) {
  // Only the op record is synchronous; the close itself runs later on the main thread, where the
  // host may veto it through CloseRequested.
  auto r = op(l, "close", nullptr);
  if (!r) return r;
  post_to_main([this, label = std::string(l)] {
    if (host_->on_window_event(label, WindowEventKind::CloseRequested)) return;
    {
      std::lock_guard lock(mutex_);
      windows_.erase(label);
    }
    host_->on_window_event(label, WindowEventKind::Destroyed);
  });
  return {};
}
Result<void> HeadlessBackend::start_dragging(std::string_view l) { return op(l, "start_dragging", nullptr); }
Result<void> HeadlessBackend::set_position(std::string_view l, Position p) {
  return op(l, "set_position", [p](WindowState& w) { w.options.position = p; });
}
Result<void> HeadlessBackend::navigate(std::string_view l, std::string_view url) {
  // The page reloads only when the op succeeded, so a scripted failure leaves the old page and its
  // pending calls alone.
  auto r = op(l, "navigate", nullptr);
  if (r) load_page(std::string(l), std::string(url));
  return r;
}

Result<bool> HeadlessBackend::is_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // mutex_ is not recursive and is already held, so the locked variant is used; failures_ is
  // mutable so that const queries can use up a failure.
  if (auto f = take_failure_locked("is_visible")) return fail(*f);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(std::string(kWindowNotFound));
  return it->second.visible;
}
Result<bool> HeadlessBackend::is_focused(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure_locked("is_focused")) return fail(*f);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(std::string(kWindowNotFound));
  return it->second.focused;
}
Result<Size> HeadlessBackend::outer_size(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure_locked("outer_size")) return fail(*f);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(std::string(kWindowNotFound));
  return Size{it->second.options.width, it->second.options.height};
}
// No scripted failure applies here; an unset minimum gives a default-constructed Size.
Result<Size> HeadlessBackend::min_size(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(std::string(kWindowNotFound));
  return it->second.options.min_size.value_or(Size{});
}
Result<std::string> HeadlessBackend::title(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(std::string(kWindowNotFound));
  return it->second.options.title;
}
Result<std::string> HeadlessBackend::current_url(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure_locked("current_url")) return fail(*f);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(std::string(kWindowNotFound));
  return it->second.url;
}

// The page's side of the bridge: calls settle and events are recorded, with the values the page would see.
Result<void> HeadlessBackend::settle_call(std::string_view label, std::uint64_t call_id, bool ok, std::string json) {
  std::lock_guard lock(mutex_);
  auto page = pages_.find(label);
  if (page == pages_.end()) return fail(std::string(kWindowNotFound));
  auto it = page->second.pending.find(call_id);
  // An unknown call id succeeds quietly, for example a call already dropped by load_page or
  // settled before.
  if (it == page->second.pending.end()) return {};
  it->second.set_value(Answer{ok, std::move(json), 0});
  page->second.pending.erase(it);
  return {};
}

Result<void> HeadlessBackend::deliver_event(std::string_view label, std::string_view event, std::string json) {
  // The payload is recorded as given, with no raw arrays.
  return record_event(label, PageEvent{std::string(event), std::move(json), 0});
}

// A test's hook sees each event first, outside the lock, so it may answer through the app at once.
Result<void> HeadlessBackend::record_event(std::string_view label, PageEvent event) {
  std::function<bool(const std::string&, PageEvent&)> hook;
  {
    std::lock_guard lock(mutex_);
    // The page is checked again after the hook because the lock was dropped meanwhile. The hook
    // gets the event by reference, so any change it makes is what gets recorded.
    if (!pages_.contains(label)) return fail(std::string(kWindowNotFound));
    hook = event_hook_;
  }
  if (hook && hook(std::string(label), event)) return {};
  std::lock_guard lock(mutex_);
  auto page = pages_.find(label);
  if (page == pages_.end()) return fail(std::string(kWindowNotFound));
  page->second.events.push_back(std::move(event));
  return {};
}

// Tokens are shared across windows and the label is ignored; offering the same token again
// replaces its body.
void HeadlessBackend::offer_body(std::string_view, std::string token, PageValue value) {
  std::lock_guard lock(mutex_);
  channel_.insert_or_assign(std::move(token), std::move(value));
}

// Takes no lock itself, so callers must hold mutex_; each body can be taken once.
std::optional<PageValue> HeadlessBackend::take_body(std::string_view token) {
  auto it = channel_.find(token);
  if (it == channel_.end()) return std::nullopt;
  PageValue value = std::move(it->second);
  channel_.erase(it);
  return value;
}

Result<void> HeadlessBackend::settle_call_from_body(std::string_view label, std::uint64_t call_id, bool ok,
                                                    std::string_view token) {
  std::lock_guard lock(mutex_);
  auto page = pages_.find(label);
  if (page == pages_.end()) return fail(std::string(kWindowNotFound));
  // The body is taken before the call lookup, so the token is used up even when the call id is
  // unknown. The answer counts the body's byte arrays as raw; a missing body rejects the call with
  // not_available.
  auto body = take_body(token);
  auto it = page->second.pending.find(call_id);
  if (it == page->second.pending.end()) return {};
  it->second.set_value(body ? Answer{ok, bridge::expand_byte_arrays(*body), body->bytes.size()}
                            : Answer{false, not_available(token), 0});
  page->second.pending.erase(it);
  return {};
}

Result<void> HeadlessBackend::deliver_event_from_body(std::string_view label, std::string_view event,
                                                      std::string_view token) {
  std::optional<PageValue> body;
  std::function<bool(const std::string&, const std::string&, const PageValue&)> raw_hook;
  {
    std::lock_guard lock(mutex_);
    if (!pages_.contains(label)) return fail(std::string(kWindowNotFound));
    // Taken under the same lock as the page check, so a body cannot be handed to two deliveries.
    body = take_body(token);
    raw_hook = raw_event_hook_;
  }
  if (!body) return {};  // the page reports the loss; no handler runs
  // The raw hook sees the value before expansion; an event it does not take then goes through
  // record_event and its hook as well.
  if (raw_hook && raw_hook(std::string(label), std::string(event), *body)) return {};
  return record_event(label, PageEvent{std::string(event), bridge::expand_byte_arrays(*body), body->bytes.size()});
}

void HeadlessBackend::withdraw_body(std::string_view, const std::string& token) {
  std::lock_guard lock(mutex_);
  // Erasing a token that is not there does nothing.
  channel_.erase(token);
}

Result<void> HeadlessBackend::evaluate_script(std::string_view label, std::string script) {
  std::lock_guard lock(mutex_);
  auto page = pages_.find(label);
  if (page == pages_.end()) return fail(std::string(kWindowNotFound));
  // Scripts are only recorded; nothing executes them.
  page->second.scripts.push_back(std::move(script));
  return {};
}

std::vector<std::string> HeadlessBackend::scripts(const std::string& label) {
  std::lock_guard lock(mutex_);
  return pages_[label].scripts;
}

std::size_t HeadlessBackend::channel_bodies_waiting() {
  std::lock_guard lock(mutex_);
  return channel_.size();
}

Result<void> HeadlessBackend::open_external(std::string_view address) {
  if (auto f = take_failure("open_external")) return fail(*f);
  std::lock_guard lock(mutex_);
  opened_.emplace_back(address);
  return {};
}

void HeadlessBackend::answer_next_dialog(DialogAnswer answer) {
  std::lock_guard lock(mutex_);
  dialog_answers_.push_back(std::move(answer));
}

// Posted to the main thread; an id that is unknown or already settled is ignored there.
void HeadlessBackend::answer_dialog(std::uint64_t id, DialogAnswer answer) {
  post_to_main([this, id, answer = std::move(answer)] { settle_dialog(id, answer); });
}

std::vector<ShownDialog> HeadlessBackend::dialogs() {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

bool HeadlessBackend::wait_open_dialogs(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Counts dialogs open at this moment, not all dialogs shown so far.
  return wake_.wait_for(lock, timeout, [&] { return open_dialogs_.size() >= count; });
}

void HeadlessBackend::show_file_dialog(FileDialogOptions options, FileDialogDone done) {
  ShownDialog shown;
  shown.file = std::move(options);
  show_dialog(std::move(shown), OpenDialog{std::move(done), nullptr});
}

void HeadlessBackend::show_message_dialog(MessageDialogOptions options, MessageDialogDone done) {
  ShownDialog shown;
  shown.is_message = true;
  shown.message = std::move(options);
  show_dialog(std::move(shown), OpenDialog{nullptr, std::move(done)});
}

void HeadlessBackend::show_dialog(ShownDialog shown, OpenDialog open) {
  OpenDialog refused;  // dropped after the lock is released: a completion's clean-up may call back in here
  {
    std::lock_guard lock(mutex_);
    // Ids are 1-based positions in dialogs_, so the third dialog gets id 3 and its record is
    // dialogs_[2].
    shown.id = dialogs_.size() + 1;
    std::optional<DialogAnswer> answer;
    if (!dialog_answers_.empty()) {
      answer = std::move(dialog_answers_.front());
      dialog_answers_.pop_front();
    }
    if (answer && answer->kind == DialogAnswer::Kind::CannotShow) {
      // A refused dialog is neither open nor queued; its completion is destroyed unused when
      // refused goes out of scope.
      shown.shown = false;
      refused = std::move(open);
    } else {
      shown.open = true;
      open_dialogs_.emplace(shown.id, std::move(open));
      // The user answers after the dialog appeared, never inside the call that showed it.
      if (answer) queue_.push_back([this, id = shown.id, a = std::move(*answer)] { settle_dialog(id, a); });
    }
    dialogs_.push_back(std::move(shown));
    // Wakes both wait_open_dialogs and run(), since a task may have just been queued.
    wake_.notify_all();
  }
}

void HeadlessBackend::settle_dialog(std::uint64_t id, DialogAnswer answer) {
  OpenDialog open;
  MessageButtons buttons = MessageButtons::Ok;
  {
    std::lock_guard lock(mutex_);
    auto it = open_dialogs_.find(id);
    if (it == open_dialogs_.end()) return;
    open = std::move(it->second);
    open_dialogs_.erase(it);
    // The record is marked closed even for a CannotShow answer, which then drops the completion.
    dialogs_[id - 1].open = false;
    buttons = dialogs_[id - 1].message.buttons;
  }
  using Kind = DialogAnswer::Kind;
  if (answer.kind == Kind::CannotShow) return;  // the dialog vanished: its completion is dropped
  if (open.file) {
    // For a file dialog, any answer other than Pick, including Press, reports no selection.
    if (answer.kind == Kind::Pick) return open.file(std::move(answer.paths));
    return open.file(std::nullopt);
  }
  if (!open.message) return;
  if (answer.kind == Kind::Press) return open.message(answer.button);
  // An answer other than Press gives the negative button: Cancel for OkCancel, No for YesNo,
  // otherwise Ok.
  open.message(buttons == MessageButtons::OkCancel ? MessageButton::Cancel
               : buttons == MessageButtons::YesNo  ? MessageButton::No
                                                   : MessageButton::Ok);
}

int HeadlessBackend::run() {
  std::unique_lock lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  for (;;) {
    // Wakes for new tasks or for quit; tasks left in the queue still run before exit, even after
    // quit.
    wake_.wait(lock, [this] { return !queue_.empty() || exit_code_; });
    if (queue_.empty() && exit_code_) break;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // Each task runs unlocked, so it may post more tasks or call locking methods.
    task();
    lock.lock();
  }
  const int code = *exit_code_;
  // Reset so that run() can be started again later.
  exit_code_.reset();
  return code;
}

void HeadlessBackend::quit(int code) {
  std::lock_guard lock(mutex_);
  // The queue is not cleared; run() finishes what is queued before it returns this code.
  exit_code_ = code;
  wake_.notify_all();
}

// Must not be called while mutex_ is held, since the lock is not recursive.
void HeadlessBackend::post_to_main(std::move_only_function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  wake_.notify_all();
}

KeyGrabs* HeadlessBackend::key_grabs() { return &keys_; }

bool HeadlessBackend::on_main_thread() const {
  std::lock_guard lock(mutex_);
  // Compares with the thread that last called init or run.
  return std::this_thread::get_id() == main_thread_;
}

}  // namespace shell::headless

namespace shell::headless {

std::unique_ptr<Backend> make_backend() { return std::make_unique<HeadlessBackend>(); }

BackendFactory factory(std::unique_ptr<HeadlessBackend> backend) {
  // The backend is handed over on the first call only; any later call yields a null pointer,
  // because the moved-from unique_ptr is empty.
  return [backend = std::move(backend)]() mutable -> std::unique_ptr<Backend> { return std::move(backend); };
}

}  // namespace shell::headless
