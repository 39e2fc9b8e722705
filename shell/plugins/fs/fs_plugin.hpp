#pragma once
// The file-system plug-in "fs": the page commands exists, mkdir, open, read_dir, read_file, read_text_file,
// read_text_file_lines, read_text_file_lines_next, write and write_file (docs/fs.md). Every command that names a
// path runs check_file_scope first; all of them run on the runtime, off the main thread.
//
// Its scope is the capability's scope for "fs" (AccessAuthority::plugin_scope) and the picked-path scope, which the
// plug-in manages as a state of the application: the dialog and drag-and-drop code add to it through
// app.state<shell::plugins::fs::PickedPathScope>().
#include <memory>
#include <string_view>

#include "shell/core/app.hpp"
#include "shell/plugins/fs/scope.hpp"

namespace shell::plugins {

class FsPlugin final : public Plugin {
 public:
  FsPlugin();
  ~FsPlugin() override;

  std::string_view name() const override { return "fs"; }
  Result<void> initialize(const AppHandle& app, const Json* settings) override;
  bool invoke(std::string_view command, Invoke& call) override;
  // A dropped file joins the picked-path scope exactly; a folder, or anything that is not a file, with
  // everything below it (drops.cpp).
  void on_paths_dropped(const AppHandle& app, const std::vector<std::filesystem::path>& paths) override;

  // Null before initialize().
  fs::PickedPathScope* picked() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

std::unique_ptr<Plugin> fs_plugin();

}  // namespace shell::plugins
