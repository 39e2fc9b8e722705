// The round trip of a page call through the GTK backend: the page invokes, native settles by script evaluation,
// the page sees the answer and invokes again. Beside it, the baseline of one evaluation that makes the page post
// a message, without a promise to settle. Each reports the median of its iterations.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/backends/gtk/gtk_backend.hpp"
#include "shell/bridge/scripts.hpp"
#include "shell/core/backend.hpp"

namespace {

class CountingHost final : public shell::BackendHost {
 public:
  void on_page_message(std::string_view, std::string_view, std::string) override { ++messages; }
  void on_page_reset(std::string_view) override {}
  bool on_window_event(std::string_view, shell::WindowEventKind) override { return false; }
  long messages = 0;
};

struct Page {
  CountingHost host;
  std::unique_ptr<shell::Backend> backend = shell::gtk::make_backend();
  bool ready = false;
};

bool wait_for(Page& page, long messages) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (page.host.messages < messages) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// One window for the whole run; its bridge has said it is ready when this returns true.
Page* page() {
  static Page* shared = [] {
    auto* made = new Page();
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return made;
    shell::BackendSettings settings;
    settings.app_name = "bench-bridge";
    settings.page_scripts = {std::string(shell::bridge_script())};
    settings.channel_scheme = "shell-channel";
    if (!made->backend->init(made->host, settings)) return made;
    shell::WindowOptions options;
    options.label = "bench";
    options.url = "data:text/html,<title>bench</title>";
    if (!made->backend->create_window(options)) return made;
    made->ready = wait_for(*made, 1);
    return made;
  }();
  return shared;
}

// Context switches of this process (every thread), voluntary and not.
long context_switches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

std::map<std::string, double>& medians() {
  static std::map<std::string, double> kept;
  return kept;
}

template <class Step>
void measure(benchmark::State& state, const char* name, Step step) {
  Page* p = page();
  if (!p->ready) {
    state.SkipWithError("needs a display with WebKit: run under xvfb-run -a");
    return;
  }
  std::vector<double> micros;
  const long switches = context_switches();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!step(*p)) {
      state.SkipWithError("the page stopped answering");
      return;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["switches_per_call"] =
      static_cast<double>(context_switches() - switches) / static_cast<double>(micros.size());
  std::nth_element(micros.begin(), micros.begin() + static_cast<long>(micros.size() / 2), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  medians()[name] = micros[micros.size() / 2];
}

void BM_EvaluateToMessage(benchmark::State& state) {
  measure(state, "BM_EvaluateToMessage", [](Page& p) {
    const long before = p.host.messages;
    (void)p.backend->evaluate_script("bench", "window.__SHELL__.invoke('ping');");
    return wait_for(p, before + 1);
  });
}
BENCHMARK(BM_EvaluateToMessage)->Unit(benchmark::kMicrosecond);

void BM_CallRoundTrip(benchmark::State& state) {
  Page* p = page();
  long id = 0;
  if (p->ready) {
    // Every answer starts the next call.
    (void)p->backend->evaluate_script("bench", "(function loop() { window.__SHELL__.invoke('ping').then(loop); })();");
    if (!wait_for(*p, p->host.messages + 1)) return;
    // The page's call counter ran on through the baseline; the loop's first call holds the next id.
    id = p->host.messages - 1;
  }
  measure(state, "BM_CallRoundTrip", [&id](Page& page) {
    const long before = page.host.messages;
    (void)page.backend->evaluate_script("bench", "window.__SHELL__.settle(" + std::to_string(id) + ", true, null);");
    ++id;
    return wait_for(page, before + 1);
  });
}
BENCHMARK(BM_CallRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& kept = medians();
  const auto base = kept.find("BM_EvaluateToMessage");
  const auto trip = kept.find("BM_CallRoundTrip");
  if (base != kept.end() && trip != kept.end()) {
    std::printf(
        "\nmedian round trip %.0f us (target under 1000 us), %.2f times the evaluate-to-message baseline "
        "(%.0f us)\n",
        trip->second, trip->second / base->second, base->second);
  }
  return 0;
}
