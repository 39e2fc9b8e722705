/*
 * Holds the plug-in's arguments and its store. initialize builds a store only when the constructor
 * received none: the registry store on Windows, otherwise the XDG entry for the executable found
 * through /proc/self/exe. enable, disable and is_enabled forward to that store, and all three fail
 * with the same message while no store exists, so initialize must run first unless a store was
 * passed in.
 */
#include "shell/plugins/autostart/autostart_plugin.hpp"

#include <filesystem>
#include <system_error>

#include "shell/core/path.hpp"
#include "shell/plugins/autostart/run_key.hpp"
#include "shell/plugins/autostart/xdg_entry.hpp"

namespace shell::plugins {

AutostartPlugin::AutostartPlugin(std::vector<std::string> args, std::unique_ptr<AutostartStore> store)
    : args_(std::move(args)), store_(std::move(store)) {}

Result<void> AutostartPlugin::initialize(const AppHandle& app, const Json*) {
  // A store given to the constructor wins, and nothing is read from the app or the system.
  if (store_) return {};
#ifdef _WIN32
  store_ = run_key_store(app.config().identity.product_name, args_);
  return {};
#endif
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot tell the program's own path: " + ec.message());
  const auto& identity = app.config().identity;

  // The roaming folder is the config home joined with the identifier, so its parent is the config home.
  const PathResolver* paths = &app.path();
  // Runs on every store operation, so the folder follows the resolver's current answer; an error
  // from app_config_dir passes through unchanged.
  auto folder = [paths]() -> Result<std::filesystem::path> {
    auto roaming = paths->app_config_dir();
    if (!roaming) return roaming;
    return roaming->parent_path();
  };
  store_ = xdg_autostart_store(folder, identity.identifier, identity.product_name, program.string(), args_);
  return {};
}

namespace {
std::unexpected<std::string> not_initialised() { return fail("the autostart plug-in is not initialised"); }
}  // namespace

Result<void> AutostartPlugin::enable() {
  if (!store_) return not_initialised();
  return store_->enable();
}

Result<void> AutostartPlugin::disable() {
  if (!store_) return not_initialised();
  return store_->disable();
}

Result<bool> AutostartPlugin::is_enabled() {
  if (!store_) return not_initialised();
  return store_->is_enabled();
}

AutostartPlugin* autostart(const AppHandle& app) { return app.plugin<AutostartPlugin>(); }

}  // namespace shell::plugins
