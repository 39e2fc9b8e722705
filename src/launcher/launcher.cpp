// The program's executable. A later start hands its arguments to the running instance and ends, having loaded
// nothing but the C and C++ runtimes; a first start loads the application module (the shell, its plug-ins and the
// desktop) and runs it. Whoever decides first is settled again by the module's own single-instance step.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/process_args.hpp"
#include "shell/core/start_failure.hpp"
#include "shell/plugins/single_instance/hand_over.hpp"
#include "src/config/identity.hpp"
#include "src/lib/start_failure.hpp"

namespace {

namespace fs = std::filesystem;
namespace single_instance = shell::plugins::single_instance;

// Like a failed start of the application itself: the reason on standard error, then abort.
[[noreturn]] void fail_start(std::string_view error) {
  const std::string text = vorlix_lib::start_failure(error);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

// In the program's library folder when installed, else where the build put it.
std::vector<fs::path> module_places() {
  std::vector<fs::path> places;
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) places.push_back(exe.parent_path().parent_path() / "lib" / "vorlix" / "app" / VORLIX_APP_MODULE_NAME);
  places.emplace_back(VORLIX_APP_MODULE);
  return places;
}

[[noreturn]] void run_application() {
  std::string reasons;
  for (const auto& place : module_places()) {
    void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      reasons += std::string(reasons.empty() ? "" : "; ") + ::dlerror();
      continue;
    }
    auto run = reinterpret_cast<void (*)()>(::dlsym(module, "vorlix_run"));
    if (run == nullptr) fail_start("the application module has no entry: " + place.string());
    run();
    std::abort();  // vorlix_run does not come back
  }
  fail_start("cannot load the application module: " + reasons);
}

}  // namespace

int main() {
  const auto args = shell::process_args();
  // Where the places cannot be had, the module's own step says why.
  if (auto places = single_instance::places(std::string(vorlix_lib::kIdentifier))) {
    auto handed = single_instance::decide(*places, args, nullptr);
    if (!handed) fail_start(shell::plugin_failure(single_instance::kPluginName, handed.error()));
    if (*handed) return 0;
  }
  run_application();
}
