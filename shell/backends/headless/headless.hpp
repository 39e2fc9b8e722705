#pragma once
// An in-memory desktop for tests: every operation is recorded and can be told to fail; pages are scripted by the
// test and see answers and events exactly as the bridge would deliver them.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/backends/headless/key_grabs.hpp"
#include "shell/core/backend.hpp"

namespace shell::headless {

// The answer of every operation on a label that names no window.
inline constexpr std::string_view kWindowNotFound = "window not found";

struct Answer {
  bool ok = false;
  std::string json;  // the resolved or rejected JSON value, as the page sees it
  std::size_t raw_arrays = 0;  // byte arrays that travelled raw beside the text
};

struct WindowState {
  WindowOptions options;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool devtools_open = false;
  std::string url;
  std::vector<std::string> ops;  // "show", "hide", "focus", …
};

struct PageEvent {
  std::string event;
  std::string payload;  // JSON text, as the page sees it
  std::size_t raw_arrays = 0;
};

// What the scripted user does with a dialog.
struct DialogAnswer {
  enum class Kind { Pick, Cancel, CannotShow, Press };
  Kind kind = Kind::Cancel;
  std::vector<std::filesystem::path> paths;  // Pick
  MessageButton button = MessageButton::Ok;  // Press

  static DialogAnswer pick(std::vector<std::filesystem::path> paths) { return {Kind::Pick, std::move(paths), {}}; }
  static DialogAnswer cancel() { return {Kind::Cancel, {}, {}}; }
  // The dialog never appears: its completion is dropped without a call.
  static DialogAnswer cannot_show() { return {Kind::CannotShow, {}, {}}; }
  static DialogAnswer press(MessageButton button) { return {Kind::Press, {}, button}; }
};

// A dialog the core asked for, with its options.
struct ShownDialog {
  std::uint64_t id = 0;
  bool is_message = false;
  FileDialogOptions file;        // when !is_message
  MessageDialogOptions message;  // when is_message
  bool shown = true;             // false when it could not be shown
  bool open = false;             // shown and not answered yet
};

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // --- what the test drives (thread-safe) --------------------------------------------------------------------
  // Fails the next operation of this name ("show", "create_window", "init", …) with `text`.
  void fail_next(std::string op, std::string text);
  // A page call as the bridge sends it, from the page now shown in `label`; gives its answer.
  std::future<Answer> invoke(std::string label, std::string command, std::string args_json = "{}");
  std::future<Answer> invoke_bytes(std::string label, std::string command, std::vector<std::uint8_t> bytes);
  // A call whose arguments hold typed arrays: `args_json` refers to `buffers` as the bridge writes it.
  std::future<Answer> invoke_raw(std::string label, std::string command, std::string args_json,
                                 std::vector<std::vector<std::uint8_t>> buffers);
  // A raw bridge message; the answer (if the message carried an id the page knows) is not tracked.
  void post_raw(std::string label, std::string message);
  // A raw message whose answer the page awaits under `id`, as a page script writing to the channel would.
  std::future<Answer> post_raw(std::string label, std::uint64_t id, std::string message);
  // The page in `label` navigates to `url`: the old page's state is dropped and the new one says it is ready.
  void load_page(std::string label, std::string url);
  // Waits until a page has loaded in `label` (false after the time-out).
  bool wait_loaded(const std::string& label, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Registers a listener in the page, as the bridge's listen() does.
  std::future<Answer> listen(std::string label, std::string event);
  // Events the page in `label` received so far.
  std::vector<PageEvent> events(const std::string& label);
  // Sees each event as the page receives it, on the main thread with the backend locked (so it must not call
  // back into the backend); an event it takes (returns true for) is not recorded.
  void on_event(std::function<bool(const std::string& label, PageEvent& event)> hook);
  // Sees each event whose byte arrays came raw, before the page turns them into its text (where a page's own work
  // begins); an event it takes is neither turned into text nor recorded. Called like on_event's hook.
  void on_raw_event(
      std::function<bool(const std::string& label, const std::string& event, const PageValue& value)> hook);
  std::optional<WindowState> window(const std::string& label);
  std::vector<std::string> opened_externally();
  // A user's close click; gives whether the window is still there.
  std::future<bool> request_close(std::string label);
  // Dialogs: each one asked for takes the next scripted answer, given as from the user's hand right after it
  // appeared; without one it stays open until answer_dialog().
  void answer_next_dialog(DialogAnswer answer);
  void answer_dialog(std::uint64_t id, DialogAnswer answer);
  // Every dialog asked for so far, in order.
  std::vector<ShownDialog> dialogs();
  // Waits until `count` dialogs are open at once (false after the time-out).
  bool wait_open_dialogs(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The user drags files over the window `label` or drops them onto it (desktop.cpp).
  void drag(std::string label, DragEvent event);
  // What the program last put on the clipboard.
  std::optional<std::string> clipboard_text();
  // The desktop's pointer and monitors; without monitors set, the queries fail.
  void set_pointer(PointerPosition position);
  void set_monitors(std::vector<Monitor> monitors);
  // Tray icons as last set, by id; menus popped up so far; window menu bars.
  std::map<std::string, TrayOptions> trays();
  std::vector<std::vector<MenuEntry>> popups();
  std::optional<std::vector<MenuEntry>> window_menu(const std::string& label);
  // The user activates a menu entry, or does something with a tray icon.
  void activate_menu_item(std::string id);
  void tray_event(TrayEvent event);
  // What the window `label` reports of itself from now on (its live visible, focused, minimized and maximized
  // states stay its own); without it, what its options say, at scale 1 (window_queries.cpp).
  void set_window_info(const std::string& label, WindowInfo info);
  void set_theme(Theme theme);
  // Who has the input focus now: `label`, or nobody (another program) with "".
  void set_focus_owner(std::string label);
  // Runs `task` on the main thread and gives its result.
  template <class F>
  auto on_main(F task) -> std::future<decltype(task())> {
    std::promise<decltype(task())> p;
    auto f = p.get_future();
    post_to_main([p = std::move(p), task = std::move(task)]() mutable {
      if constexpr (std::is_void_v<decltype(task())>) {
        task();
        p.set_value();
      } else {
        p.set_value(task());
      }
    });
    return f;
  }

  std::size_t channel_bodies_waiting();
  // Scripts evaluated in the page of `label` so far.
  std::vector<std::string> scripts(const std::string& label);
  const BackendSettings& settings() const { return settings_; }
  HeadlessKeyGrabs& keys() { return keys_; }

  // --- Backend ------------------------------------------------------------------------------------------------
#include "shell/backends/operations/desktop.inc"
#include "shell/backends/operations/event_loop.inc"
#include "shell/backends/operations/page_channel.inc"
#include "shell/backends/operations/windows.inc"

 private:
  struct Page {
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::promise<Answer>> pending;
    std::vector<PageEvent> events;
    std::vector<std::string> scripts;
    bool loaded = false;
  };
  Result<void> op(std::string_view label, const char* name, const std::function<void(WindowState&)>& change);
  std::optional<std::string> take_failure(const std::string& op);
  std::optional<std::string> take_failure_locked(const std::string& op) const;
  std::future<Answer> send(std::string label, std::string command, std::string body_member,
                           std::vector<std::vector<std::uint8_t>> buffers = {});
  // The body offered under `token`, as the page would collect it; the error text when there is none.
  std::optional<PageValue> take_body(std::string_view token);
  Result<void> record_event(std::string_view label, PageEvent event);
  struct OpenDialog {
    FileDialogDone file;
    MessageDialogDone message;
  };
  void show_dialog(ShownDialog shown, OpenDialog open);
  void settle_dialog(std::uint64_t id, DialogAnswer answer);

  BackendHost* host_ = nullptr;
  BackendSettings settings_;
  mutable std::mutex mutex_;  // guards everything below and the queue
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> queue_;
  std::optional<int> exit_code_;
  std::thread::id main_thread_;
  std::map<std::string, WindowState, std::less<>> windows_;
  std::map<std::string, Page, std::less<>> pages_;
  std::map<std::string, PageValue, std::less<>> channel_;  // token → body
  mutable std::map<std::string, std::string> failures_;
  std::optional<PointerPosition> pointer_;
  std::optional<std::vector<Monitor>> monitors_;
  std::map<std::string, TrayOptions> trays_;
  std::vector<std::vector<MenuEntry>> popups_;
  std::map<std::string, std::vector<MenuEntry>> window_menus_;
  std::vector<std::string> opened_;
  std::deque<DialogAnswer> dialog_answers_;
  std::vector<ShownDialog> dialogs_;
  std::map<std::uint64_t, OpenDialog> open_dialogs_;
  std::function<bool(const std::string&, PageEvent&)> event_hook_;
  std::function<bool(const std::string&, const std::string&, const PageValue&)> raw_event_hook_;
  HeadlessKeyGrabs keys_{[this](std::move_only_function<void()> task) { post_to_main(std::move(task)); }};
  std::optional<std::string> clipboard_;
  std::map<std::string, WindowInfo, std::less<>> window_infos_;
  Theme theme_ = Theme::Light;
};

// Factories for the builder: a fresh scripted desktop, or one made beforehand so that the test can script it.
std::unique_ptr<Backend> make_backend();
BackendFactory factory(std::unique_ptr<HeadlessBackend> backend);

}  // namespace shell::headless
