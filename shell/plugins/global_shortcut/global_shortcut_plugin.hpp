#pragma once
// The "global-shortcut" plug-in: system-wide shortcuts through the backend's key grabs, with one handler that is
// called on the main thread for every press and every release of any shortcut registered through it.
#include <functional>
#include <memory>
#include <set>
#include <string_view>

#include "shell/core/app.hpp"
#include "shell/plugins/global_shortcut/accelerator.hpp"

namespace shell::plugins {

using Shortcut = Accelerator;

enum class ShortcutState { Pressed, Released };

struct ShortcutEvent {
  ShortcutState state = ShortcutState::Pressed;
};

using ShortcutHandler = std::function<void(const AppHandle& app, const Shortcut& shortcut, ShortcutEvent event)>;

class GlobalShortcutPlugin final : public Plugin {
 public:
  explicit GlobalShortcutPlugin(ShortcutHandler handler);
  ~GlobalShortcutPlugin() override;

  std::string_view name() const override { return "global-shortcut"; }
  Result<void> initialize(const AppHandle& app, const Json* settings) override;

  // Main thread. Registering a shortcut that is already registered fails and leaves it in place.
  Result<void> register_shortcut(const Shortcut& shortcut);
  Result<void> unregister_shortcut(const Shortcut& shortcut);
  bool is_registered(const Shortcut& shortcut) const;

 private:
  KeyGrabs* grabs() const;
  ShortcutHandler handler_;
  std::unique_ptr<AppHandle> app_;
  std::set<KeyChord> registered_;
  // Grab callbacks that outlive the plug-in find it gone.
  std::shared_ptr<GlobalShortcutPlugin*> alive_;
};

// The registered plug-in, or nullptr.
GlobalShortcutPlugin* global_shortcut(const AppHandle& app);

}  // namespace shell::plugins
