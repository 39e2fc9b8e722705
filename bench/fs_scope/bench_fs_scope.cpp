// check_file_scope as the plug-in runs it (with its cache) against the program's scope, in a private folder tree,
// beside one stat() of the same file as the baseline: the column "stat_ratio" is each check's time over that of a
// stat() measured in the same repetition.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/plugins/fs/disk.hpp"
#include "shell/plugins/fs/scope.hpp"
#include "src/config/file_scope.hpp"
#include "src/config/identity.hpp"

namespace {

namespace stdfs = std::filesystem;
using shell::plugins::fs::CapabilityScopeCache;
using shell::plugins::fs::check_file_scope;
using shell::plugins::fs::PickedPathScope;

struct Tree {
  stdfs::path root, local;
  std::string existing, fresh, profile;
  shell::Json scope = vorlix_lib::file_access_scope();
  shell::PathResolver resolver{std::string(vorlix_lib::kIdentifier)};
  PickedPathScope picked;
  CapabilityScopeCache cache;

  Tree() {
    char pattern[] = "/tmp/vorlix-bench-fs-XXXXXX";
    root = ::mkdtemp(pattern);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    local = root / "data" / vorlix_lib::kIdentifier;
    stdfs::create_directories(root / "config" / vorlix_lib::kIdentifier);
    stdfs::create_directories(local / "logs" / "2024" / "06");
    stdfs::create_directories(local / "EBWebView" / "Default");
    existing = (local / "logs" / "2024" / "06" / "vorlix.log").string();
    fresh = (local / "logs" / "2024" / "06" / "next.log").string();
    profile = (local / "EBWebView" / "Default" / "Cookies").string();
    std::ofstream(existing) << "x";
    std::ofstream(profile) << "x";
  }
  ~Tree() {
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }
};

// Nine repetitions, reported as mean, median and spread.
void repeated(benchmark::internal::Benchmark* b) { b->Repetitions(9)->ReportAggregatesOnly(true); }

Tree& tree() {
  static Tree t;
  return t;
}

// The time per iteration of `body` over that of one stat() of the existing file, both measured now.
template <class Body>
void with_stat_ratio(benchmark::State& state, Body body) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  for (auto _ : state) body();
  // The loop has stopped the benchmark's own timer; the baseline below is not part of its figures.
  const double per_iteration = std::chrono::duration<double>(clock::now() - start).count() / state.iterations();
  constexpr int kStats = 2000;
  struct stat st {};
  const auto stats_start = clock::now();
  for (int i = 0; i < kStats; ++i) benchmark::DoNotOptimize(::stat(tree().existing.c_str(), &st));
  const double per_stat = std::chrono::duration<double>(clock::now() - stats_start).count() / kStats;
  state.counters["stat_ratio"] = per_iteration / per_stat;
}

void BM_Stat(benchmark::State& state) {
  struct stat st {};
  for (auto _ : state) benchmark::DoNotOptimize(::stat(tree().existing.c_str(), &st));
}
BENCHMARK(BM_Stat)->Apply(repeated);

// The one disk lookup a check of an existing file makes: its canonical form.
void BM_CanonicalForm(benchmark::State& state) {
  with_stat_ratio(state, [] { benchmark::DoNotOptimize(shell::plugins::fs::canonical(tree().existing)); });
}
BENCHMARK(BM_CanonicalForm)->Apply(repeated);

void run_check(benchmark::State& state, const std::string& path, bool expected) {
  auto& t = tree();
  with_stat_ratio(state, [&] {
    auto r = check_file_scope("read_file", path, std::nullopt, &t.scope, t.picked, t.resolver, &t.cache);
    if (static_cast<bool>(r) != expected) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(r);
  });
}

// An existing file three levels below the local application folder.
void BM_CheckExistingFile(benchmark::State& state) { run_check(state, tree().existing, true); }
BENCHMARK(BM_CheckExistingFile)->Apply(repeated);

// A file about to be written there.
void BM_CheckNewFile(benchmark::State& state) { run_check(state, tree().fresh, true); }
BENCHMARK(BM_CheckNewFile)->Apply(repeated);

// A file inside the webview's profile, refused by the deny entry.
void BM_CheckProfileFile(benchmark::State& state) { run_check(state, tree().profile, false); }
BENCHMARK(BM_CheckProfileFile)->Apply(repeated);

// The same existing file with the entries resolved afresh, as without the plug-in's cache.
void BM_CheckExistingFileUncached(benchmark::State& state) {
  auto& t = tree();
  with_stat_ratio(state, [&] {
    benchmark::DoNotOptimize(check_file_scope("read_file", t.existing, std::nullopt, &t.scope, t.picked, t.resolver));
  });
}
BENCHMARK(BM_CheckExistingFileUncached)->Apply(repeated);

}  // namespace

BENCHMARK_MAIN();
