#pragma once
// The shell as a program sees it: the builder, the application handle, windows by label and plug-ins.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/backend.hpp"
#include "shell/core/config.hpp"
#include "shell/core/invoke.hpp"
#include "shell/core/process_args.hpp"
#include "shell/core/resources.hpp"
#include "shell/core/result.hpp"
#include "shell/core/state.hpp"

namespace shell {

class Core;
class PathResolver;
class Runtime;
class Plugin;
class AppHandle;

// Window queries need an answer now, which only the main thread can give; elsewhere they are refused with this.
inline constexpr std::string_view kMainThreadOnly = "window queries are answered on the main thread only";

// A window found by its label. Operations go to the backend on the main thread; called from another thread,
// the actions are posted there (best effort) and the queries fail.
class Window {
 public:
  Window(std::shared_ptr<Core> core, std::string label);
  const std::string& label() const { return label_; }
  AppHandle app() const;  // shell/core/window_runtime.cpp

  Result<void> show() const;
  Result<void> hide() const;
  Result<void> minimize() const;
  Result<void> unminimize() const;
  Result<void> set_focus() const;
  Result<void> close() const;
  Result<void> start_dragging() const;
  Result<void> set_position(Position position) const;
  Result<void> navigate(std::string_view url) const;
  Result<bool> is_visible() const;
  Result<bool> is_focused() const;
  Result<Size> outer_size() const;
  Result<std::string> url() const;

 private:
  Result<void> act(std::function<Result<void>(Backend&)> op) const;
  std::shared_ptr<Core> core_;
  std::string label_;
};

// Cheap to copy; what commands, hooks and tasks hold.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  template <class T>
  T* state() const {
    return states().get<T>();
  }
  // False when a value of T is already managed; the first one stays.
  template <class T, class... Args>
  bool manage(Args&&... args) const {
    return states().add<T>(std::make_shared<T>(std::forward<Args>(args)...));
  }

  std::optional<Window> window(std::string_view label) const;
  // Sends an event to every listener; the payload is one JSON text, serialised by the caller.
  Result<void> emit(std::string_view event, std::string payload_json) const;
  Result<void> emit_to(std::string_view label, std::string_view event, std::string payload_json) const;
  // The same with raw byte arrays, which reach the page as arrays of numbers.
  Result<void> emit_value(std::string_view event, PageValue payload) const;

  const AppContext& context() const;
  const AppConfig& config() const { return context().config; }
  const PathResolver& path() const;
  Runtime& runtime() const;
  Backend& backend() const;
  // The registered plug-in of type T, or null.
  template <class T>
  T* plugin() const {
    for (auto* p : plugin_list())
      if (auto* t = dynamic_cast<T*>(p)) return t;
    return nullptr;
  }
  ResourceTable& resources() const;
  // The process's command-line arguments, its own path first.
  const std::vector<std::string>& args() const;
  void post_to_main(std::move_only_function<void()> task) const;
  bool on_main_thread() const;
  void exit(int code) const;

 private:
  StateRegistry& states() const;
  std::vector<Plugin*> plugin_list() const;
  std::shared_ptr<Core> core_;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called in registration order before the backend connects to the desktop. An exit code ends this start
  // there, before the web engine starts and any window exists, through the normal teardown.
  virtual Result<std::optional<int>> prepare(const AppHandle& app);
  // Called in registration order while the application is built, before the event loop starts; `settings` is
  // the configuration's entry under the plug-in's name, if any.
  virtual Result<void> initialize(const AppHandle& app, const Json* settings);
  // Scripts for every page, after the bridge.
  virtual std::vector<std::string> page_scripts() const;
  // A page command "plugin:<name>|<command>"; true when handled (the call is then answered, now or later).
  virtual bool invoke(std::string_view command, Invoke& call);
  // The event loop runs and the configured windows exist.
  virtual void on_ready(const AppHandle& app);
  // The user dropped these files or folders onto a window; called on the main thread before the page hears of it.
  virtual void on_paths_dropped(const AppHandle& app, const std::vector<std::filesystem::path>& paths);
};

struct WindowEvent {
  WindowEventKind kind;
  bool prevent_close = false;  // for CloseRequested
};

using SetupHook = std::function<Result<void>(const AppHandle&)>;
using WindowEventListener = std::function<void(const Window&, WindowEvent&)>;
using InvokeHandler = std::function<bool(Invoke&&)>;

// Ends the program at once with `message` on standard error (no clean-up).
[[noreturn]] void fatal(std::string_view message);

class App;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;

  // Registered in call order; a plug-in of the same name replaces the earlier one.
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // A second value of the same type stops the program: "state for type '{}' is already being managed".
  template <class T, class... Args>
  Builder& manage(Args&&... args) {
    if (!states_->add<T>(std::make_shared<T>(std::forward<Args>(args)...))) duplicate_state(type_name<T>());
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventListener listener);
  Builder& invoke_handler(InvokeHandler handler);
  // Default: the process's own arguments.
  Builder& args(std::vector<std::string> args);
  // Makes the desktop to run on, once the plug-ins' prepare step let the start go on (a later start that hands
  // over never makes one); build() fails without it.
  Builder& backend(BackendFactory factory);
  Builder& runtime_workers(unsigned workers);

  // Connects to the desktop and initialises the plug-ins; the event loop does not run yet.
  Result<std::unique_ptr<App>> build(AppContext context);
  // Builds and runs; the process ends with the loop's exit code. Comes back only with an error.
  Result<void> run(AppContext context);

 private:
  [[noreturn]] static void duplicate_state(std::string_view name);
  friend class Core;
  std::shared_ptr<StateRegistry> states_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  std::vector<WindowEventListener> window_listeners_;
  InvokeHandler invoke_handler_;
  std::optional<std::vector<std::string>> args_;
  BackendFactory backend_;
  unsigned workers_ = 0;
};

// A built application. run() starts the event loop: it creates the configured windows, calls the set-up hook and
// serves until exit(); it gives the exit code.
class App {
 public:
  explicit App(std::shared_ptr<Core> core);
  ~App();
  int run();
  AppHandle handle() const;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace shell
