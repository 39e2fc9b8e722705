/*
 * Adds dropped paths to the picked-path scope once the plug-in is initialised; a path that cannot
 * be inspected is treated as a folder.
 */
#include <system_error>

#include "shell/plugins/fs/fs_plugin.hpp"

namespace shell::plugins {

void FsPlugin::on_paths_dropped(const AppHandle&, const std::vector<std::filesystem::path>& paths) {
  auto* scope = picked();
  if (!scope) return;
  for (const auto& path : paths) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) scope->allow_file(path);
    else scope->allow_directory(path, true);
  }
}

}  // namespace shell::plugins
