/*
 * Keeps the desktop preferences in two places: the live DesktopPrefsState registered with the app,
 * and a JSON file in the application config folder. Loading reads the file into a record, reading
 * copies the live record, and changing edits the live record and then writes a copy through the
 * save path. The file's location is computed on each call from the app's config folder.
 */
#include "src/desktop/prefs.hpp"

#include <span>
#include <string_view>
#include <system_error>

#include "platform/files/files.hpp"
#include "platform/files/replace.hpp"
#include "shell/core/app.hpp"
#include "shell/core/path.hpp"
#include "src/desktop/prefs_json.hpp"

namespace vorlix_lib::desktop {

shell::Result<std::filesystem::path> desktop_prefs_path(const shell::AppHandle& app) {
  auto folder = app.path().app_config_dir();
  if (!folder) return shell::fail("unknown path");
  return *folder / kDesktopPrefsFile;
}

DesktopPrefs load_desktop_prefs(const shell::AppHandle& app) {
  auto path = desktop_prefs_path(app);
  if (!path) return {};
  auto bytes = platform::files::read_file(*path);
  if (!bytes) return {};
  // The bytes are viewed as characters without copying; read_desktop_prefs_json checks the UTF-8
  // itself.
  auto prefs = read_desktop_prefs_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  // Any parse error falls back to the defaults, so one bad field discards the whole file.
  return prefs ? std::move(*prefs) : DesktopPrefs{};
}

DesktopPrefs read_desktop_prefs(const shell::AppHandle& app) {
  auto* state = app.state<DesktopPrefsState>();
  if (!state) return {};
  std::lock_guard lock(state->mutex);
  return state->prefs;
}

shell::Result<void> save_desktop_prefs(const shell::AppHandle& app, const DesktopPrefs& prefs) {
  auto path = desktop_prefs_path(app);
  if (!path) return shell::fail(path.error());
  std::error_code ec;
  // Creating the folder first lets a save succeed when the config folder does not exist yet; a
  // folder that already exists is not an error.
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return shell::fail(platform::files::os_error_text(ec.value()));
  const std::string text = desktop_prefs_to_pretty_json(prefs);
  return platform::files::replace_file(*path,
                                       std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

shell::Result<void> change_desktop_prefs(const shell::AppHandle& app,
                                         const std::function<void(DesktopPrefs&)>& change) {
  auto* state = app.state<DesktopPrefsState>();
  if (!state) return shell::fail("Desktop-Einstellungen noch nicht bereit");
  DesktopPrefs copy;
  {
    std::lock_guard lock(state->mutex);
    change(state->prefs);
    // The copy is taken inside the lock so the file write runs without holding it and other
    // readers are not blocked by file I/O.
    copy = state->prefs;
  }
  return save_desktop_prefs(app, copy);
}

}  // namespace vorlix_lib::desktop
