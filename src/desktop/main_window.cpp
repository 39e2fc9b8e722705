#include "src/desktop/main_window.hpp"

#include "src/config/identity.hpp"

namespace vorlix_lib::desktop {

void focus_main_window(const shell::AppHandle& app) {
  auto main = app.window(kMainWindow);
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

}  // namespace vorlix_lib::desktop
