// Round trip of a no-argument command from page JavaScript through the real bridge and back, in the real program
// under a display (run it under xvfb-run). The page times its calls with performance.now() and posts the figures;
// the baseline is the same page timing a resolved promise.
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/e2e/harness.hpp"

namespace {

constexpr const char* kPage = R"html(<!doctype html><meta charset="utf-8"><title>bench</title>
<script>
const median = a => { a.sort((x, y) => x - y); return a[a.length >> 1]; };
window.addEventListener("load", async () => {
  const S = window.__SHELL__;
  // The page's clock is coarse (1 ms in WebKit), so each sample is a batch of 50 calls one after another.
  const time = async (batches, f) => {
    const t = [];
    for (let b = 0; b < batches; ++b) {
      const s = performance.now();
      for (let i = 0; i < 50; ++i) await f();
      t.push((performance.now() - s) / 50);
    }
    return t;
  };
  await time(4, () => S.invoke("is_android_exact_alarm_allowed"));  // warm-up
  const task = await time(40, () => S.invoke("is_android_exact_alarm_allowed"));
  const inPlace = await time(40, () => S.invoke("focus_main_window"));
  const baseline = await time(40, () => Promise.resolve(true));
  const p90 = a => a[Math.floor(a.length * 0.9)];
  const r = {task: median(task), taskP90: p90(task), inPlace: median(inPlace), baseline: median(baseline)};
  fetch("/report/done", {method: "POST", body: JSON.stringify(r)});
});
</script>)html";

}  // namespace

int main() {
  namespace fs = std::filesystem;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a display: run under xvfb-run\n");
    return 1;
  }
  char pattern[] = "/tmp/vorlix-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  ::chmod(root.c_str(), 0700);
  e2e::PageServer server(VORLIX_E2E_PORT);
  if (!server.listening()) return 1;
  server.page("/", kPage);
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + root.string(), "XDG_CONFIG_HOME=" + (root / "c").string(),
                                  "XDG_DATA_HOME=" + (root / "d").string(), "HOME=" + root.string(),
                                  std::string("DISPLAY=") + std::getenv("DISPLAY")};
  if (const char* a = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + a);
  e2e::Program program(VORLIX_E2E_PROGRAM, {}, env, root, "bench");
  auto report = server.report("done", std::chrono::seconds(120));
  program.stop();
  fs::remove_all(root);
  if (!report) return 1;
  auto r = nlohmann::json::parse(*report);
  std::printf("page round trip, median of 40 batches of 50 calls, per call (ms):\n");
  std::printf("  task command (is_android_exact_alarm_allowed)  %.3f  (p90 %.3f)\n", r["task"].get<double>(),
              r["taskP90"].get<double>());
  std::printf("  in-place command (focus_main_window)           %.3f\n", r["inPlace"].get<double>());
  std::printf("  baseline: a resolved promise                   %.3f\n", r["baseline"].get<double>());
  return 0;
}
