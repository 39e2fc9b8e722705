// Bytes through the real program under a display (run it under xvfb-run), page-side timings:
//   - the pending import of a first start (16 MiB, then 64 MiB in a second run), `invoke` to resolved value;
//   - the "vorlix://open-file" event of a second start (64 MiB), from its exec to the page's handler;
//   - a 64 MiB Uint8Array argument reaching a command's body (webdav_request reads it, then refuses the host);
//   - small sequential calls, in batches of 50 (the page's clock is coarse): a task command, and two answered in
//     place, one that raises the window and one that only reads.
// Beside them it runs the floor, a bare WebKitGTK program moving the same bytes by the same path.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "bench/private_user.hpp"
#include "tests/e2e/harness.hpp"

namespace {

namespace fs = std::filesystem;

// The page's script after the timing helpers.
constexpr const char* kScript = R"js(
const post = (name, value) => fetch("/report/" + name, {method: "POST", body: JSON.stringify(value)});
window.addEventListener("load", async () => {
  const S = window.__SHELL__;
  const r = {};
  let s = performance.now();
  const file = await S.invoke("get_pending_import_file");
  r.pending = performance.now() - s;
  r.pendingBytes = file ? file.data.length : 0;
  r.pendingPlain = Array.isArray(file && file.data);
  await S.listen("vorlix://open-file", e => post("open-file", {at: performance.timeOrigin + performance.now(),
                                                               n: e.payload.data.length}));
  const big = new Uint8Array(64 << 20);
  for (let i = 0; i < big.length; i += 4096) big[i] = i & 255;
  const up = [];
  for (let i = 0; i < 3; i++) {
    s = performance.now();
    let e = "";
    try { await S.invoke("webdav_request", {url: "https://127.0.0.1/", method: "PUT", auth: "", body: UPLOAD}); }
    catch (m) { e = m; }
    up.push(performance.now() - s);
    r.upAnswer = String(e);
  }
  r.up = median(up);
  await time(4, () => S.invoke("is_android_exact_alarm_allowed"));
  // Batches of the three kinds take turns, so that none is measured only while the engine is busier (its heap
  // still holding the large values above, say) than for the others.
  const task = [], inPlace = [], inPlaceQuery = [];
  await post("small-begin", {});
  for (let b = 0; b < 30; ++b) {
    task.push(...await time(1, () => S.invoke("is_android_exact_alarm_allowed")));
    inPlace.push(...await time(1, () => S.invoke("focus_main_window")));
    // An in-place command that does no window work: the bridge's own cost.
    inPlaceQuery.push(...await time(1, () => S.invoke("get_desktop_prefs")));
  }
  await post("small-end", {});
  r.task = median(task);
  r.inPlace = median(inPlace);
  r.inPlaceQuery = median(inPlaceQuery);
  post("done", r);
});
)js";

void write_file(const fs::path& path, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

// The peak resident memory (MiB) and the minor page faults so far of the web process that runs with `marker` in
// its environment; zeros when there is none.
std::pair<long, long> web_process_memory(const std::string& marker) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || !name.starts_with("WebKitWebProces")) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    const std::string env((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (env.find(marker) == std::string::npos) continue;
    long peak = 0;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmHWM:")) peak = std::stol(line.substr(6)) / 1024;
    // Field 10 of stat, after the name in parentheses.
    std::ifstream stat(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long faults = 0;
    for (int i = 3; i <= 10 && rest >> field; ++i)
      if (i == 10) faults = std::stol(field);
    return {peak, faults};
  }
  return {0, 0};
}

// Context switches so far of every thread of every process with `marker` in its environment (the program and
// its web processes), and of their main threads alone.
std::pair<long, long> context_switches(const std::string& marker) {
  long total = 0;
  long main = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    const std::string env((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (env.find(marker) == std::string::npos) continue;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(entry.path() / "task", ec)) {
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);)
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
          const long n = std::stol(line.substr(line.find(':') + 1));
          total += n;
          if (task.path().filename() == entry.path().filename()) main += n;
        }
    }
  }
  return {total, main};
}

double wall_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// One start with a pending import of `mib`, then a second start handing over a 64 MiB file.
bool run(std::size_t mib, bool second_start, const std::string& upload) {
  const bench::PrivateUser user("vorlix-bench");
  const fs::path& root = user.root();
  const auto env = user.env();
  write_file(root / "first.vorlix", mib << 20);
  e2e::PageServer server(VORLIX_E2E_PORT);
  if (!server.listening()) return false;
  std::string page = std::string(R"html(<!doctype html><meta charset="utf-8"><title>bench</title><script>)html") +
                     bench::kPageTiming + kScript + "</script>";
  page.replace(page.find("UPLOAD"), 6, upload);
  server.page("/", page);
  bool good = false;
  {
    e2e::Program program(VORLIX_E2E_PROGRAM, {(root / "first.vorlix").string()}, env, root, "bench");
    const std::string marker = "XDG_CONFIG_HOME=" + (root / "config").string() + '\0';
    std::optional<std::pair<long, long>> switches;
    if (second_start && server.report("small-begin", std::chrono::seconds(240))) {
      const auto before = context_switches(marker);
      if (server.report("small-end", std::chrono::seconds(240))) {
        const auto after = context_switches(marker);
        switches = std::pair{after.first - before.first, after.second - before.second};
      }
    }
    auto report = server.report("done", std::chrono::seconds(240));
    if (report) {
      auto r = nlohmann::json::parse(*report);
      std::printf("%zu MiB pending import, invoke to value: %.0f ms (%s bytes, plain array: %s)\n", mib,
                  r["pending"].get<double>(), r["pendingBytes"].dump().c_str(), r["pendingPlain"].dump().c_str());
      if (second_start) {
        std::printf("64 MiB Uint8Array argument to a command's body: %.0f ms, %.0f MB/s (answer %s)\n",
                    r["up"].get<double>(), 67.108864 / (r["up"].get<double>() / 1000), r["upAnswer"].dump().c_str());
        std::printf(
            "small calls, median per call: task %.3f ms, in place %.3f ms (focus_main_window), %.3f ms "
            "(get_desktop_prefs)\n",
            r["task"].get<double>(), r["inPlace"].get<double>(), r["inPlaceQuery"].get<double>());
        // 30 rounds of three batches of 50.
        if (switches)
          std::printf("context switches per small call: %.2f, of them %.2f on the processes' main threads\n",
                      switches->first / 4500.0, switches->second / 4500.0);
        write_file(root / "second.vorlix", 64u << 20);
        const double exec_at = wall_ms();
        e2e::Program second(VORLIX_E2E_PROGRAM, {(root / "second.vorlix").string()}, env, root, "second");
        if (auto event = server.report("open-file", std::chrono::seconds(240))) {
          auto e = nlohmann::json::parse(*event);
          std::printf("64 MiB vorlix://open-file, second start's exec to the handler: %.0f ms (%s bytes)\n",
                      e["at"].get<double>() - exec_at, e["n"].dump().c_str());
        }
        second.wait(std::chrono::seconds(30));
      }
      const auto [peak, faults] = web_process_memory(marker);
      std::printf("web process after the %zu MiB run: peak memory %ld MiB, %ld page faults\n", mib, peak, faults);
      good = true;
    }
    program.stop();
  }
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a display: run under xvfb-run\n");
    return 1;
  }
  // "plain": the argument as an array of numbers, for a build whose bridge cannot carry typed arrays inside.
  const std::string upload = argc > 1 && std::string(argv[1]) == "plain" ? "Array.from(big)" : "big";
  if (!run(16, true, upload) || !run(64, false, upload)) return 1;
  // Bounded: under load the floor's slowest paths can take minutes.
  const std::string floor = std::string("timeout 400 ") + VORLIX_FLOOR + " " + VORLIX_FLOOR_EXTENSIONS;
  std::printf("floor (bare WebKitGTK, same paths), 16 MiB:\n");
  std::fflush(stdout);
  return std::system((floor + " 16 3").c_str()) == 0 ? 0 : 1;
}
