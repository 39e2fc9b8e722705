#include "src/desktop/quick_capture.hpp"

namespace vorlix_lib::desktop {

// The quick-capture window is not built yet: presses and releases change nothing.
void on_quick_capture_shortcut(const shell::AppHandle&, const shell::plugins::Shortcut&,
                               shell::plugins::ShortcutEvent) {}

}  // namespace vorlix_lib::desktop
