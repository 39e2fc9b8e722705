#pragma once
// The dialog plug-in "dialog": native open, save and message dialogs.
//
// Pages call "plugin:dialog|open", "plugin:dialog|save" and "plugin:dialog|message" (docs/dialog.md); what the user
// picks in the first two joins the file-system plug-in's picked-path scope. Native code uses DialogState, which the
// plug-in manages as a state of the application: app.state<shell::plugins::dialog::DialogState>().
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "shell/core/app.hpp"

namespace shell::plugins {

namespace dialog {

using PathDone = std::move_only_function<void(std::optional<std::filesystem::path>)>;

// Each call may come from any thread: the dialog is shown by way of the main thread and `done` is called once, on
// the main thread, with the user's choice or nothing when the user cancelled. When the dialog cannot be shown
// (the event loop has ended, no desktop) `done` is dropped without a call. Nothing here waits for the user.
// `options.mode` is set by the call; the other settings are used as given (empty ones take the defaults).
class DialogState {
 public:
  void save_file(const AppHandle& app, FileDialogOptions options, PathDone done) const;
  void pick_file(const AppHandle& app, FileDialogOptions options, PathDone done) const;
  void message(const AppHandle& app, MessageDialogOptions options, MessageDialogDone done) const;
};

}  // namespace dialog

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  Result<void> initialize(const AppHandle& app, const Json* settings) override;
  bool invoke(std::string_view command, Invoke& call) override;
};

std::unique_ptr<Plugin> dialog_plugin();

}  // namespace shell::plugins
