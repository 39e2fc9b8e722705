#pragma once
// The shell's inner state; only shell code includes this.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/url/url.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/core/app.hpp"
#include "shell/core/path.hpp"
#include "shell/core/runtime.hpp"

namespace shell {

class Core final : public BackendHost, public std::enable_shared_from_this<Core> {
 public:
  Core(Builder&& builder, AppContext context);
  ~Core() override;

  // BackendHost
  void on_page_message(std::string_view label, std::string_view page_url, std::string message) override;
  void on_page_message_bytes(std::string_view label, std::string_view page_url, std::string message,
                             std::vector<Bytes> buffers) override;
  void on_page_reset(std::string_view label) override;
  bool on_window_event(std::string_view label, WindowEventKind kind) override;
  void on_drag(std::string_view label, const DragEvent& event) override;  // drop.cpp
  void on_menu_event(std::string_view id) override;      // shell/core/tray.cpp
  void on_tray_event(const TrayEvent& event) override;   // shell/core/tray.cpp

  Result<void> connect();   // backend init and plug-in initialisation
  void start();             // on the main thread, once the loop runs: windows, set-up hook, plug-ins' on_ready
  int run();

  // Routes one call that passed parsing: access check, then event feature, plug-in or the program's handler.
  void dispatch(Invoke&& call);
  void emit(std::optional<std::string> target, std::string event, PageValue payload);
  void emit(std::optional<std::string> target, std::string event, std::string payload_json) {
    emit(std::move(target), std::move(event), PageValue{std::move(payload_json), {}});
  }
  void post(std::move_only_function<void()> task);
  bool on_main() const;

  AppContext context;
  PathResolver path;
  std::shared_ptr<StateRegistry> states;
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup_hook;
  std::vector<WindowEventListener> window_listeners;
  InvokeHandler invoke_handler;
  std::vector<std::string> args;
  BackendFactory backend_factory;
  std::unique_ptr<Backend> backend;  // made in connect() once the start goes on
  std::unique_ptr<Runtime> runtime;
  std::optional<platform::url::Url> frontend;
  ResourceTable resources;
  std::optional<int> early_exit;  // a plug-in ended this start before the desktop connected
  std::shared_ptr<bridge::Bridge> page_bridge;

 private:
  Result<void> create_windows();
  Result<void> prepare_plugins(const AppHandle& app);
  void flush_early_tasks();
  void to_backend(std::move_only_function<void()> task);

  bool started_ = false;
  std::mutex early_mutex_;
  std::vector<std::move_only_function<void()>> early_tasks_;
  bool backend_ready_ = false;
};

// The absolute address a window opens: "index.html" is the frontend itself, anything else resolves against it.
std::string resolve_window_url(const platform::url::Url* frontend, std::string_view app_path);

}  // namespace shell
