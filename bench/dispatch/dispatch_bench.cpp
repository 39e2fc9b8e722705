// The program's own commands: dispatch from an Invoke to its answer (no bridge), and the pending import's JSON.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

#include "shell/core/access.hpp"
#include "shell/core/capability.hpp"
#include "src/config/app_context.hpp"
#include "src/lib/commands.hpp"
#include "src/lib/pending_import.hpp"
#include "src/lib/run.hpp"
#include "tests/support/running_app.hpp"

namespace {

// Counts answers; the benchmark waits on it.
struct Sink final : shell::AnswerSink {
  std::atomic<std::uint64_t> answered{0};
  void settle(std::uint64_t, bool, std::string) override { answered.fetch_add(1, std::memory_order_release); }
};

struct Fixture {
  Fixture() {
    test_support::isolate_user_folders();
    auto b = vorlix_lib::make_builder();
    b.args({"/usr/bin/vorlix"});
    app = std::make_unique<test_support::RunningApp>(std::move(b), vorlix_lib::build_app_context());
  }
  std::unique_ptr<test_support::RunningApp> app;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

shell::Invoke make_call(const shell::AppHandle& app, const std::shared_ptr<Sink>& sink, std::string command) {
  return shell::Invoke(std::move(command), shell::Body{}, shell::CallerOrigin{shell::CallerOrigin::Kind::Local, {}, {}},
                       "main", "main", sink, 1, &app);
}

// An in-place command, on the main thread as the shell calls it: match, body (show, unminimize and focus "main"
// on the headless desktop) and answer.
void BM_InPlaceCommandAnswer(benchmark::State& state) {
  auto& f = fixture();
  const auto& app = f.app->app();
  auto sink = std::make_shared<Sink>();
  f.app->desktop()
      .on_main([&] {
        for (auto _ : state) vorlix_lib::invoke_handler(make_call(app, sink, "focus_main_window"));
      })
      .wait();
}
BENCHMARK(BM_InPlaceCommandAnswer)->Repetitions(5)->ReportAggregatesOnly(true);

// The whole answer of a task command: dispatch, the hop to a runtime worker, the body, the answer.
void BM_TaskCommandAnswer(benchmark::State& state) {
  const auto& app = fixture().app->app();
  auto sink = std::make_shared<Sink>();
  std::uint64_t expected = 0;
  for (auto _ : state) {
    vorlix_lib::invoke_handler(make_call(app, sink, "is_android_exact_alarm_allowed"));
    ++expected;
    while (sink->answered.load(std::memory_order_acquire) != expected) {
    }
  }
}
BENCHMARK(BM_TaskCommandAnswer)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// What the dispatcher itself does for a task command: match the name and hand the call to the runtime.
void BM_DispatchToRuntime(benchmark::State& state) {
  const auto& app = fixture().app->app();
  auto sink = std::make_shared<Sink>();
  std::uint64_t sent = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vorlix_lib::invoke_handler(make_call(app, sink, "is_android_exact_alarm_allowed")));
    ++sent;
  }
  while (sink->answered.load() != sent) std::this_thread::yield();
}
BENCHMARK(BM_DispatchToRuntime)->Repetitions(5)->ReportAggregatesOnly(true);

// Baseline: constructing and answering a call with no dispatch at all.
void BM_BaselineInvokeOnly(benchmark::State& state) {
  const auto& app = fixture().app->app();
  auto sink = std::make_shared<Sink>();
  for (auto _ : state) {
    auto call = make_call(app, sink, "is_android_exact_alarm_allowed");
    call.resolve(true);
  }
}
BENCHMARK(BM_BaselineInvokeOnly)->Repetitions(5)->ReportAggregatesOnly(true);

// The access check of a granted command from an admitted page (the page's address already classified).
void BM_AccessCheck(benchmark::State& state) {
  static const shell::AppContext context = vorlix_lib::build_app_context();
  auto frontend = platform::url::parse(vorlix_lib::FrontendOrigin);
  const auto origin = shell::classify_caller(std::string(vorlix_lib::SecondServiceOrigin) + "app/page?x=1", &*frontend);
  for (auto _ : state)
    benchmark::DoNotOptimize(shell::check_access(*context.authority, "plugin:os|arch", "main", "main", origin));
}
BENCHMARK(BM_AccessCheck)->Repetitions(5)->ReportAggregatesOnly(true);

// A 16 MiB pending import as JSON; bytes processed = output text.
void BM_PendingImportJson(benchmark::State& state) {
  vorlix_lib::PendingImport file{"backup.vorlix", std::vector<std::uint8_t>(16u << 20)};
  std::uint32_t x = 12345;
  for (auto& b : file.data) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 24);
  std::size_t out = 0;
  for (auto _ : state) {
    std::string json = vorlix_lib::serialize_pending_import(file);
    out += json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(out));
}
BENCHMARK(BM_PendingImportJson)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
