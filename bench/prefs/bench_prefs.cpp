// Loading and saving the preferences file as start-up and the setter commands do, in a private folder under
// $TMPDIR (/tmp). A save syncs the new file and then its folder to disk, so its time is mostly the disk's (on a
// disk that others write to as well, mostly their writes'); TMPDIR=/dev/shm shows the rest. Medians over
// repetitions: run with --benchmark_repetitions=20 --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/backends/headless/headless.hpp"
#include "shell/core/app.hpp"
#include "src/config/identity.hpp"
#include "src/desktop/prefs.hpp"

namespace {

using vorlix_lib::desktop::DesktopPrefs;

struct Fixture {
  std::unique_ptr<shell::App> app;
  Fixture() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorlix-bench-prefs-XXXXXX";
    ::setenv("XDG_CONFIG_HOME", ::mkdtemp(pattern.data()), 1);
    shell::AppContext context;
    context.config.identity = {std::string(vorlix_lib::kProductName), VORLIX_VERSION,
                               std::string(vorlix_lib::kIdentifier)};
    shell::Builder builder;
    builder.backend(shell::headless::make_backend);
    app = std::move(*builder.build(std::move(context)));
    (void)vorlix_lib::desktop::save_desktop_prefs(app->handle(), DesktopPrefs{});
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void Load(benchmark::State& state) {
  const auto app = fixture().app->handle();
  for (auto _ : state) benchmark::DoNotOptimize(vorlix_lib::desktop::load_desktop_prefs(app));
}
BENCHMARK(Load)->Unit(benchmark::kMicrosecond);

void SaveWithSync(benchmark::State& state) {
  const auto app = fixture().app->handle();
  DesktopPrefs prefs;
  for (auto _ : state) {
    prefs.closeToTray = !prefs.closeToTray;
    if (!vorlix_lib::desktop::save_desktop_prefs(app, prefs)) state.SkipWithError("save failed");
  }
}
BENCHMARK(SaveWithSync)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
