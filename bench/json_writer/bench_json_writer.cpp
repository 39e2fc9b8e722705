// The text of a 64 MiB byte array written as it arrives, in 16 KiB pieces as from a download, from the first
// piece to the finished text; with the length announced and without. Its blocks run on a runtime of the
// program's size, as in the program.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <random>
#include <vector>

#include "platform/json/byte_array.hpp"
#include "shell/core/runtime.hpp"
#include "shell/core/runtime_executor.hpp"

namespace {

constexpr std::size_t kSize = 64u << 20;
constexpr std::size_t kPiece = 16u << 10;

const std::vector<std::uint8_t>& body() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kSize);
    std::mt19937 random(1);
    for (auto& v : b) v = static_cast<std::uint8_t>(random());
    return b;
  }();
  return bytes;
}

void BM_ByteArrayWriter64MiB(benchmark::State& state) {
  const auto& bytes = body();
  shell::Runtime runtime;
  shell::RuntimeExecutor executor(runtime);
  const bool announced = state.range(0) != 0;
  for (auto _ : state) {
    std::promise<std::string> promise;
    auto text = promise.get_future();
    {
      platform::json::ByteArrayWriter writer("[200,", announced ? std::optional<std::size_t>(kSize) : std::nullopt,
                                             &executor);
      for (std::size_t at = 0; at < kSize; at += kPiece) writer.append({bytes.data() + at, kPiece});
      writer.finish("]", [&promise](std::string t) { promise.set_value(std::move(t)); });
    }
    std::string json = text.get();
    benchmark::DoNotOptimize(json.data());
    state.PauseTiming();
    json = {};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_ByteArrayWriter64MiB)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
