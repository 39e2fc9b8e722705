/*
 * Creates windows at run time the way configured ones are made. The URL is resolved against the
 * frontend address, the default icon applies when none is given, the backend creates the window,
 * and the new window is then looked up by its label.
 */
#include "shell/core/window_runtime.hpp"

#include "shell/core/core.hpp"

namespace shell {

Result<Window> create_window(const AppHandle& app, WindowOptions options) {
  if (!app.on_main_thread()) return fail("windows are created on the main thread only");
  auto frontend = platform::url::parse(app.config().frontend_url);
  options.url = resolve_window_url(frontend ? &*frontend : nullptr, options.url);
  const auto& icon = app.context().default_window_icon;
  if (!options.icon && !icon.rgba.empty()) options.icon = Icon{icon.rgba, icon.width, icon.height};
  if (auto created = app.backend().create_window(options); !created) return fail(created.error());
  auto window = app.window(options.label);
  if (!window) return fail("the new window " + options.label + " is gone");
  return *window;
}

}  // namespace shell

namespace shell {

AppHandle Window::app() const { return AppHandle(core_); }

}  // namespace shell
