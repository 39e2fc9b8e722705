/*
 * A plug-in that answers only "write_text": it reads the required "text" argument, hands it to the
 * backend's clipboard, and resolves null or rejects with the backend's error.
 */
#include "shell/plugins/clipboard_manager/clipboard_manager_plugin.hpp"

#include "shell/core/args.hpp"

namespace shell::plugins {
namespace {

class ClipboardPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }

  bool invoke(std::string_view command, Invoke& call) override {
    if (command != "write_text") return false;
    auto text = call.args().text("text");
    if (rejected(call, text)) return true;
    // Page calls arrive on the main thread, where the clipboard lives.
    auto done = call.app().backend().write_clipboard_text(std::move(*text));
    done ? call.resolve_null() : call.reject(done.error());
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> clipboard_plugin() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace shell::plugins
