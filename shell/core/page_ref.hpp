#pragma once
// One page load: the web view showing it and the load's generation, which the core counts up on every new
// document, so a reloaded or navigated page is another page.
#include <cstdint>
#include <string>

namespace shell {

struct PageRef {
  std::string label;
  std::uint64_t generation = 0;  // 0: no page (calls made by tests and benchmarks)

  bool operator==(const PageRef&) const = default;
};

}  // namespace shell
