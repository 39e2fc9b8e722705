// Round trip of a no-argument command from page JavaScript through the real bridge and back, in the real program
// under a display (run it under xvfb-run). The page times its calls with performance.now() and posts the figures;
// the baseline is the same page timing a resolved promise.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench/private_user.hpp"
#include "tests/e2e/harness.hpp"

namespace {

// The page's script after the timing helpers.
constexpr const char* kScript = R"js(
window.addEventListener("load", async () => {
  const S = window.__SHELL__;
  await time(4, () => S.invoke("is_android_exact_alarm_allowed"));  // warm-up
  const task = await time(40, () => S.invoke("is_android_exact_alarm_allowed"));
  const inPlace = await time(40, () => S.invoke("focus_main_window"));
  const baseline = await time(40, () => Promise.resolve(true));
  const r = {task: median(task), taskP90: p90(task), inPlace: median(inPlace), baseline: median(baseline)};
  fetch("/report/done", {method: "POST", body: JSON.stringify(r)});
});
)js";

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a display: run under xvfb-run\n");
    return 1;
  }
  const bench::PrivateUser user("vorlix-bench");
  e2e::PageServer server(VORLIX_E2E_PORT);
  if (!server.listening()) return 1;
  server.page("/", std::string(R"html(<!doctype html><meta charset="utf-8"><title>bench</title><script>)html") +
                       bench::kPageTiming + kScript + "</script>");
  e2e::Program program(VORLIX_E2E_PROGRAM, {}, user.env(), user.root(), "bench");
  auto report = server.report("done", std::chrono::seconds(120));
  program.stop();
  if (!report) return 1;
  auto r = nlohmann::json::parse(*report);
  std::printf("page round trip, median of 40 batches of 50 calls, per call (ms):\n");
  std::printf("  task command (is_android_exact_alarm_allowed)  %.3f  (p90 %.3f)\n", r["task"].get<double>(),
              r["taskP90"].get<double>());
  std::printf("  in-place command (focus_main_window)           %.3f\n", r["inPlace"].get<double>());
  std::printf("  baseline: a resolved promise                   %.3f\n", r["baseline"].get<double>());
  return 0;
}
