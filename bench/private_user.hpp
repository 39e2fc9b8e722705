#pragma once
// What the benchmarks of the real program share: a private user for one run, and the page's timing of calls.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

// A fresh folder of mode 0700 under /tmp that is the program's runtime folder and HOME and holds its XDG folders;
// removed with the object.
class PrivateUser {
 public:
  explicit PrivateUser(const std::string& name) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
    ::chmod(root_.c_str(), 0700);
  }
  ~PrivateUser() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  PrivateUser(const PrivateUser&) = delete;
  PrivateUser& operator=(const PrivateUser&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // The program's environment on the current display (and its X authority).
  std::vector<std::string> env() const {
    std::vector<std::string> e = {"XDG_RUNTIME_DIR=" + root_.string(),
                                  "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                  "XDG_DATA_HOME=" + (root_ / "data").string(),
                                  "XDG_CACHE_HOME=" + (root_ / "cache").string(),
                                  "HOME=" + root_.string(),
                                  "PATH=/usr/bin:/bin"};
    if (const char* display = std::getenv("DISPLAY")) e.push_back(std::string("DISPLAY=") + display);
    if (const char* auth = std::getenv("XAUTHORITY")) e.push_back(std::string("XAUTHORITY=") + auth);
    return e;
  }

 private:
  std::filesystem::path root_;
};

// Script for a benchmark page: median and p90 of samples, and time(batches, f), which gives one sample a batch of
// 50 calls of f one after another, since the page's clock is coarse (1 ms in WebKit).
inline constexpr const char* kPageTiming = R"js(
const sorted = a => a.slice().sort((x, y) => x - y);
const median = a => sorted(a)[a.length >> 1];
const p90 = a => sorted(a)[Math.floor(a.length * 0.9)];
const time = async (batches, f) => {
  const t = [];
  for (let b = 0; b < batches; ++b) {
    const s = performance.now();
    for (let i = 0; i < 50; ++i) await f();
    t.push((performance.now() - s) / 50);
  }
  return t;
};
)js";

}  // namespace bench
