// A 64 MiB GET as the webdav_request command answers it, from a loopback apache2 over HTTPS: timed from the call
// to the page value ([status, reference] with the body raw beside it), which the bridge then hands to the page
// (bench/bytes times that part). Counters: body throughput, and the peak resident memory the calls added, as a
// multiple of the body (ru_maxrss of this fresh process against its value before the first call).
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include "src/lib/webdav.hpp"
#include "src/lib/webdav_value.hpp"
#include "tests/support/dav_server.hpp"

namespace {

constexpr std::size_t kBodySize = 64u << 20;

std::unique_ptr<vorlix_test::DavServer> server;
long rss_before_calls = 0;  // ru_maxrss before the first call

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Random bytes, written in pieces so that making the file adds nothing to this process's peak.
void write_body_file(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> chunk(1 << 14);
  for (std::size_t written = 0; written < kBodySize; written += chunk.size() * 8) {
    for (auto& word : chunk) word = random();
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
  }
}

platform::Result<vorlix_lib::WebdavResult> get(const std::string& url) {
  auto promise = std::make_shared<std::promise<platform::Result<vorlix_lib::WebdavResult>>>();
  auto answer = promise->get_future();
  vorlix_lib::webdav_request(
      url, "GET", "", std::nullopt,
      [promise](platform::Result<vorlix_lib::WebdavResult> r) { promise->set_value(std::move(r)); },
      server->client_options());
  return answer.get();
}

// One call for the whole body; nothing, with the benchmark marked failed, when it does not bring it.
std::optional<vorlix_lib::WebdavResult> fetch(benchmark::State& state) {
  auto result = get(server->url("/body.bin"));
  if (result && result->body.size() == kBodySize) return std::move(*result);
  state.SkipWithError(result ? "short body" : result.error().c_str());
  return std::nullopt;
}

// The page value for the whole body; nothing, with the benchmark marked failed, when it does not bring it.
std::optional<shell::PageValue> fetch_value(benchmark::State& state) {
  auto result = fetch(state);
  if (!result) return std::nullopt;
  return vorlix_lib::webdav_result_value(std::move(*result));
}

// Freeing an answer is up to whoever takes it, after the call, so it is left out of the time.
void drop_untimed(benchmark::State& state, std::optional<shell::PageValue>& value) {
  state.PauseTiming();
  value.reset();
  state.ResumeTiming();
}

void BM_WebdavGet64MiB(benchmark::State& state) {
  for (auto _ : state) {
    auto value = fetch_value(state);
    if (!value) return;
    benchmark::DoNotOptimize(value->bytes.data());
    drop_untimed(state, value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
  const double growth = static_cast<double>(max_rss_kib() - rss_before_calls) * 1024.0;
  state.counters["peak_rss_growth_MiB"] = growth / (1 << 20);
  state.counters["peak_per_body"] = growth / static_cast<double>(kBodySize);
}
BENCHMARK(BM_WebdavGet64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same with a pause before each call, as when calls come seconds apart: on a virtual machine that hands
// freed memory back to its host, the pages the last call used are then fresh again, and dear.
void BM_WebdavGet64MiBAfterPause(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    state.ResumeTiming();
    auto value = fetch_value(state);
    if (!value) return;
    benchmark::DoNotOptimize(value->bytes.data());
    drop_untimed(state, value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_WebdavGet64MiBAfterPause)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (auto reason = vorlix_test::DavServer::unavailable_reason(); !reason.empty()) {
    std::fprintf(stderr, "bench_webdav: %s\n", reason.c_str());
    return 1;
  }
  auto started = vorlix_test::DavServer::start();
  if (!started) {
    std::fprintf(stderr, "bench_webdav: %s\n", started.error().c_str());
    return 1;
  }
  server = std::move(*started);
  write_body_file(server->htdocs() / "body.bin");
  rss_before_calls = max_rss_kib();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  server.reset();
  return 0;
}
