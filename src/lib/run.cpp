/*
 * Builds the application shell. make_builder registers the plug-ins, the managed states and the
 * set-up, window and command hooks; run adds the backend, builds the context on a large-stack
 * thread and starts the shell. setup_app runs once the window exists: it hides the window for the
 * minimized start argument and stores any backup file named in the arguments for the page.
 */
#include "src/lib/run.hpp"

#include <pthread.h>

#include <fmt/format.h>

#include <optional>

#include "shell/core/log.hpp"
#include "shell/features/features.hpp"
#include "shell/plugins/autostart/autostart_plugin.hpp"
#include "shell/plugins/clipboard_manager/clipboard_manager_plugin.hpp"
#include "shell/plugins/deep_link/deep_link_plugin.hpp"
#include "shell/plugins/dialog/dialog_plugin.hpp"
#include "shell/plugins/fs/fs_plugin.hpp"
#include "shell/plugins/global_shortcut/global_shortcut_plugin.hpp"
#include "shell/plugins/http/http_plugin.hpp"
#include "shell/plugins/log/log_plugin.hpp"
#include "shell/plugins/notification/notification_plugin.hpp"
#include "shell/plugins/os/os_plugin.hpp"
#include "shell/plugins/shell/shell_plugin.hpp"
#include "shell/plugins/single_instance/single_instance_plugin.hpp"
#include "src/config/app_context.hpp"
#include "src/config/identity.hpp"
#include "src/desktop/desktop.hpp"
#include "src/desktop/main_window.hpp"
#include "src/desktop/prefs.hpp"
#include "src/desktop/quick_capture.hpp"
#include "src/lib/commands.hpp"
#include "src/lib/pending_import.hpp"
#include "src/lib/start_failure.hpp"
#include "src/local_sync/state.hpp"

namespace vorlix_lib {
namespace {

// 8 << 20 is 8,388,608 bytes, 8 MiB.
constexpr std::size_t kStartupStack = 8 << 20;

// The context is built on a thread of its own with an 8 MiB stack while the main thread waits.
shell::AppContext build_context_on_startup_thread() {
  struct Job {
    std::optional<shell::AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t thread;
  // A capture-free lambda converts to the plain function pointer pthread_create needs. `job` lives
  // on this stack and stays valid because the join below waits for the thread.
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->context = build_app_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // Without the thread there is no context, so a failed create ends the program with the error
  // number pthread_create returned.
  if (rc != 0) shell::fatal(fmt::format("failed to spawn the start-up thread (os error {})", rc));
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace

shell::Builder make_builder() {
  shell::Builder builder;
  builder.plugin(std::make_unique<shell::plugins::DeepLinkPlugin>());
  builder.plugin(
      std::make_unique<shell::plugins::AutostartPlugin>(std::vector<std::string>{std::string(kMinimizedArg)}));
  builder.plugin(std::make_unique<shell::plugins::GlobalShortcutPlugin>(desktop::on_quick_capture_shortcut));
  // The single-instance plug-in passes a later start's arguments and working directory to
  // on_second_instance.
  builder.plugin(shell::plugins::single_instance_plugin(on_second_instance));
  builder.plugin(shell::plugins::notification_plugin());
  builder.plugin(shell::plugins::os_plugin());
  builder.plugin(shell::plugins::fs_plugin());
  builder.plugin(shell::plugins::dialog_plugin());
  builder.plugin(shell::plugins::http_plugin());
  builder.plugin(shell::plugins::shell_plugin());
  builder.plugin(shell::plugins::clipboard_plugin());
  builder.plugin(shell::plugins::log_plugin({.level = spdlog::level::info}));
  // The shell's page features for images, menus and tray icons.
  for (auto& feature : shell::features::desktop_features()) builder.plugin(std::move(feature));
  // These are the states that commands and hooks look up with app.state<T>(). PendingImportState
  // is the slot that setup_app and on_second_instance fill.
  builder.manage<PendingImportState>();
  builder.manage<local_sync::LocalSyncServerState>();
  builder.manage<local_sync::LocalSyncClientState>();
  builder.setup(setup_app);
  builder.on_window_event(desktop::on_window_event);
  builder.invoke_handler(invoke_handler);
  return builder;
}

shell::Result<void> setup_app(const shell::AppHandle& app) {
  (void)app.manage<desktop::DesktopPrefsState>();
  // A failed desktop integration only logs a warning; the start goes on.
  if (auto desktop = desktop::init_desktop(app); !desktop)
    SHELL_WARN(kLogTarget, "Desktop-Integration nicht vollständig aktiv: {}", desktop.error());
  const auto& args = app.args();
  for (const auto& arg : args)
    if (arg == kMinimizedArg) {
      if (auto main = app.window(kMainWindow)) (void)main->hide();
      break;
    }
  // No base is passed, so relative paths are taken against the working directory. Unlike a later
  // start, nothing is emitted here.
  if (auto file = find_vorlix_file_in_args(args)) {
    if (auto* state = app.state<PendingImportState>()) {
      std::lock_guard lock(state->mutex);
      state->pending = std::move(*file);
    }
  }
  return {};
}

void run(shell::BackendFactory backend) {
  shell::Builder builder = make_builder();
  builder.backend(std::move(backend));
  auto context = build_context_on_startup_thread();
  // Coming back from run is treated as a failed start: start_failure prefixes its error text, and
  // the result goes to fatal.
  auto result = builder.run(std::move(context));
  shell::fatal(start_failure(result.error()));
}

}  // namespace vorlix_lib
