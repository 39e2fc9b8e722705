// Saves two different preference records in turn, as fast as it can, until it is killed. Prints "ready" after
// the first save.
#include <cstdio>
#include <memory>

#include "shell/backends/headless/headless.hpp"
#include "shell/core/app.hpp"
#include "src/desktop/prefs.hpp"
#include "tests/src/desktop/prefs_records.hpp"

int main() {
  shell::AppContext context;
  context.config.identity = {"Vorlix", "0.6.0", "de.vorlix.companion"};
  shell::Builder builder;
  builder.backend(shell::headless::make_backend);
  auto app = builder.build(std::move(context));
  if (!app) return 2;
  const auto handle = (*app)->handle();
  const auto records = prefs_records::crash_pair();
  for (unsigned long i = 0;; ++i) {
    if (!vorlix_lib::desktop::save_desktop_prefs(handle, records[i % 2])) return 3;
    if (i == 0) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}
