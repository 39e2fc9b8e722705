// Parsing a typical https address, and testing page addresses against compiled origin patterns, each beside a
// baseline in the same run (copying the address string); the ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/url/url.hpp"
#include "platform/url/url_pattern.hpp"

namespace {

const std::string kTypical = "https://app.example.de/path/to/page?q=1#frag";
constexpr platform::url::CompileOptions kAdjusted{.wildcard_empty_search_hash_path = true};

void BM_CopyString(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy = kTypical;
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyString);

void BM_ParseTypical(benchmark::State& state) {
  for (auto _ : state) {
    auto url = platform::url::parse(kTypical);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseTypical);

void BM_ParseRelativeAgainstBase(benchmark::State& state) {
  auto base = platform::url::parse("https://app.vorlix.de/");
  for (auto _ : state) {
    auto url = platform::url::parse("quick/", &*base);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseRelativeAgainstBase);

void BM_ParseIdn(benchmark::State& state) {
  for (auto _ : state) {
    auto url = platform::url::parse("https://bücher.example/straße");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseIdn);

// One compiled origin pattern against a parsed page address (admitted, then refused at the host).
void BM_PatternTestAdmitted(benchmark::State& state) {
  auto pattern = platform::url::UrlPattern::compile("https://vorlix.de/**", std::nullopt, kAdjusted);
  auto url = platform::url::parse("https://vorlix.de/app/page?x=1#top");
  for (auto _ : state) benchmark::DoNotOptimize(pattern->test(*url));
}
BENCHMARK(BM_PatternTestAdmitted);

void BM_PatternTestRefused(benchmark::State& state) {
  auto pattern = platform::url::UrlPattern::compile("https://vorlix.de/*", std::nullopt, kAdjusted);
  auto url = platform::url::parse("https://app.vorlix.de/app/page?x=1#top");
  for (auto _ : state) benchmark::DoNotOptimize(pattern->test(*url));
}
BENCHMARK(BM_PatternTestRefused);

// A whole remote access check as the program makes it: the four remote grant patterns against an already parsed
// page address of the second origin (the last pattern admits it).
void BM_AccessCheckFourPatterns(benchmark::State& state) {
  std::vector<platform::url::UrlPattern> patterns;
  for (const char* text :
       {"https://app.vorlix.de/**", "https://app.vorlix.de/*", "https://vorlix.de/**", "https://vorlix.de/*"}) {
    patterns.push_back(*platform::url::UrlPattern::compile(text, std::nullopt, kAdjusted));
  }
  auto url = platform::url::parse("https://vorlix.de/page/sub?x=1");
  for (auto _ : state) {
    int admitted = 0;
    for (const auto& p : patterns) admitted += p.test(*url);
    benchmark::DoNotOptimize(admitted);
  }
}
BENCHMARK(BM_AccessCheckFourPatterns);

// Keeps each benchmark's median and prints the ratios to the string-copy baseline at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto base = medians_.find("BM_CopyString");
    if (base == medians_.end() || base->second <= 0) return;
    std::printf("\nmedian ns and ratio to BM_CopyString (%.1f ns):\n", base->second);
    for (const auto& [name, ns] : medians_)
      std::printf("  %-28s %8.1f ns  %6.1fx\n", name.c_str(), ns, ns / base->second);
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=9";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.push_back(repetitions.data());
  args.push_back(aggregates.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
