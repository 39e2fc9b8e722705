// A second start from exec to exit while the first instance runs: it hands its arguments over and ends. Run it
// under xvfb-run (the first instance needs a display). The program is the test build, or the path given as the
// first argument; the baseline is exec to exit of /bin/true.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/private_user.hpp"
#include "src/config/identity.hpp"
#include "tests/e2e/harness.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Exec to exit of one run, in milliseconds; negative when it did not end with 0.
double run_once(const std::string& exe, const std::vector<std::string>& env) {
  std::vector<char*> argv = {const_cast<char*>(exe.c_str()), nullptr};
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -ms;
}

struct Figures {
  double min, median, p90;
};

Figures measure(const std::string& exe, const std::vector<std::string>& env, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const double ms = run_once(exe, env);
    if (ms < 0) {
      std::fprintf(stderr, "%s did not end with 0\n", exe.c_str());
      std::exit(1);
    }
    t.push_back(ms);
  }
  std::sort(t.begin(), t.end());
  return {t.front(), t[t.size() / 2], t[t.size() * 9 / 10]};
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a display: run under xvfb-run\n");
    return 1;
  }
  const std::string exe = argc > 1 ? argv[1] : VORLIX_E2E_PROGRAM;
  const bench::PrivateUser user("vorlix-bench");
  const fs::path& root = user.root();
  const auto env = user.env();
  e2e::Program first(exe, {}, env, root, "first");
  const fs::path socket = root / (std::string(vorlix_lib::kIdentifier) + ".sock");
  for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!fs::exists(socket) ||
      !first.wait_for_output("[find_vorlix_file_in_args] Evaluating args:", std::chrono::seconds(30))) {
    std::fprintf(stderr, "the first instance did not come up\n%s", first.err().c_str());
    return 1;
  }
  (void)measure(exe, env, 3);  // warm-up
  const Figures second = measure(exe, env, 30);
  const Figures baseline = measure("/bin/true", env, 30);
  first.stop();
  std::printf("second start, exec to exit, 30 runs (ms): min %.1f  median %.1f  p90 %.1f\n", second.min, second.median,
              second.p90);
  std::printf("baseline /bin/true, exec to exit (ms):    min %.1f  median %.1f  p90 %.1f\n", baseline.min,
              baseline.median, baseline.p90);
  return 0;
}
