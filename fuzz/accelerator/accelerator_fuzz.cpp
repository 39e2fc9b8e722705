// Any text as a shortcut: the parser never crashes, and what it accepts has a canonical text that parses to the
// same shortcut.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/plugins/global_shortcut/accelerator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace shell::plugins;
  auto parsed = parse_accelerator(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) {
    if (parsed.error().empty()) std::abort();
    return 0;
  }
  if (parsed->key.empty() || parsed->modifiers > 15) std::abort();
  auto again = parse_accelerator(accelerator_text(*parsed));
  if (!again || !(*again == *parsed)) std::abort();
  return 0;
}
