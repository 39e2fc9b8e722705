// Any bytes as a preferences file: the reader never crashes or recurses, and whatever it accepts is written in
// both layouts as text that reads back as the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/desktop/prefs_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlix_lib::desktop;
  auto prefs = read_desktop_prefs_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!prefs) return 0;
  for (const auto& text : {desktop_prefs_to_json(*prefs), desktop_prefs_to_pretty_json(*prefs)}) {
    auto back = read_desktop_prefs_json(text);
    if (!back || !(*back == *prefs)) std::abort();
  }
  return 0;
}
