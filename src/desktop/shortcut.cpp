/*
 * Registers the quick-capture accelerator with the global-shortcut plug-in and changes the stored
 * one. set_quick_capture_shortcut reads the stored text and swaps the registration through
 * register_quick_capture_shortcut. When the swap fails, it registers the old text again. It writes
 * the preferences only after the new registration has succeeded.
 */
#include "src/desktop/shortcut.hpp"

#include <fmt/format.h>

#include "shell/plugins/global_shortcut/global_shortcut_plugin.hpp"
#include "src/desktop/prefs.hpp"

namespace vorlix_lib::desktop {

shell::Result<void> register_quick_capture_shortcut(const shell::AppHandle& app, std::string_view new_shortcut,
                                                    std::optional<std::string_view> previous) {
  auto parsed = shell::plugins::parse_accelerator(new_shortcut);
  if (!parsed) return shell::fail(fmt::format("Tastenkürzel „{}“ ist ungültig", new_shortcut));
  auto* plugin = shell::plugins::global_shortcut(app);
  // The old shortcut is unregistered only when the plug-in exists and the previous text parses.
  // The result of unregistering is ignored.
  if (previous && plugin)
    if (auto old = shell::plugins::parse_accelerator(*previous)) (void)plugin->unregister_shortcut(*old);
  // A missing plug-in ends in the same "already taken" message, with the plug-in text in the
  // parentheses.
  auto registered = plugin ? plugin->register_shortcut(*parsed)
                           : shell::Result<void>(shell::fail("the global-shortcut plug-in is not registered"));
  if (!registered)
    return shell::fail(fmt::format("Tastenkürzel „{}“ ist bereits belegt ({})", new_shortcut, registered.error()));
  return {};
}

shell::Result<void> set_quick_capture_shortcut(const shell::AppHandle& app, std::string_view shortcut) {
  const std::string current = read_desktop_prefs(app).quickCaptureShortcut;
  // When the text is unchanged, the function returns before touching the plug-in, so saving the
  // same shortcut again never unregisters it.
  if (shortcut == current) return {};
  if (auto registered = register_quick_capture_shortcut(app, shortcut, current); !registered) {
    (void)register_quick_capture_shortcut(app, current, std::nullopt);
    return registered;
  }
  // The owned copy outlives the lambda, which captures it by reference.
  const std::string stored(shortcut);
  return change_desktop_prefs(app, [&stored](DesktopPrefs& p) { p.quickCaptureShortcut = stored; });
}

}  // namespace vorlix_lib::desktop
