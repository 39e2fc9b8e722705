/*
 * Keeps the set of chords this plug-in grabbed and forwards backend key events for them to its one
 * handler. initialize installs a backend callback that holds only a weak pointer to a shared slot
 * containing `this`. The destructor empties that slot and removes the callback, so a callback that
 * runs later returns without touching the plug-in. Once initialized, register and unregister are
 * refused off the main thread, and they keep registered_ in step with the backend's grabs.
 */
#include "shell/plugins/global_shortcut/global_shortcut_plugin.hpp"

namespace shell::plugins {
namespace {

constexpr const char* kOffMain = "global shortcuts are changed on the main thread only";

KeyChord chord(const Shortcut& shortcut) { return KeyChord{shortcut.modifiers, shortcut.key}; }

}  // namespace

GlobalShortcutPlugin::GlobalShortcutPlugin(ShortcutHandler handler)
    : handler_(std::move(handler)), alive_(std::make_shared<GlobalShortcutPlugin*>(this)) {}

GlobalShortcutPlugin::~GlobalShortcutPlugin() {
  *alive_ = nullptr;
  if (auto* g = grabs()) g->set_handler(nullptr);
}

KeyGrabs* GlobalShortcutPlugin::grabs() const { return app_ ? app_->backend().key_grabs() : nullptr; }

Result<void> GlobalShortcutPlugin::initialize(const AppHandle& app, const Json*) {
  app_ = std::make_unique<AppHandle>(app);
  if (auto* g = grabs()) {
    std::weak_ptr<GlobalShortcutPlugin*> alive = alive_;
    g->set_handler([alive](const KeyChord& pressed, KeyState state) {
      auto self = alive.lock();
      if (!self || !*self) return;
      GlobalShortcutPlugin& plugin = **self;
      // Chords that are not in registered_ are ignored, as are all events when there is no
      // handler.
      if (!plugin.registered_.contains(pressed) || !plugin.handler_) return;
      plugin.handler_(*plugin.app_, Shortcut{pressed.modifiers, pressed.key},
                      ShortcutEvent{state == KeyState::Pressed ? ShortcutState::Pressed : ShortcutState::Released});
    });
  }
  return {};
}

Result<void> GlobalShortcutPlugin::register_shortcut(const Shortcut& shortcut) {
  // Before initialize, app_ is null, so the thread check is skipped. grabs() then returns null and
  // the call fails on the next line.
  if (app_ && !app_->on_main_thread()) return fail(kOffMain);
  auto* g = grabs();
  if (!g) return fail("global shortcuts are not available on this desktop");
  const KeyChord c = chord(shortcut);
  if (registered_.contains(c)) return fail("\"" + accelerator_text(shortcut) + "\" is already registered");
  // registered_ changes only after the grab succeeds, so a failed grab leaves nothing recorded.
  if (auto r = g->grab(c); !r) return r;
  registered_.insert(c);
  return {};
}

Result<void> GlobalShortcutPlugin::unregister_shortcut(const Shortcut& shortcut) {
  if (app_ && !app_->on_main_thread()) return fail(kOffMain);
  auto* g = grabs();
  if (!g) return fail("global shortcuts are not available on this desktop");
  const KeyChord c = chord(shortcut);
  // The chord leaves registered_ before ungrab, so it counts as unregistered even if ungrab fails.
  if (registered_.erase(c) == 0) return fail("\"" + accelerator_text(shortcut) + "\" is not registered");
  return g->ungrab(c);
}

bool GlobalShortcutPlugin::is_registered(const Shortcut& shortcut) const {
  return registered_.contains(chord(shortcut));
}

GlobalShortcutPlugin* global_shortcut(const AppHandle& app) { return app.plugin<GlobalShortcutPlugin>(); }

}  // namespace shell::plugins
