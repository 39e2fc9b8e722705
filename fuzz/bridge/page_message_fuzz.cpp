// A page's message as the native side receives it: the text, and up to three raw byte arrays beside it (the
// first input byte says how many, and their sizes). Parsing must answer or refuse, and every argument read of a
// call must give a value or the shell's error, never more bytes than came. The text's page-bound form is checked
// too: byte arrays taken out and written back give JSON again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/scan.hpp"
#include "shell/bridge/byte_refs.hpp"
#include "shell/bridge/page_message.hpp"
#include "shell/core/args.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = data[0] % 4;
  std::vector<shell::Bytes> buffers;
  for (std::size_t i = 0; i < count; ++i) buffers.push_back(shell::Bytes(i * 3 + (data[0] >> 4), std::uint8_t(i)));
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto parsed = shell::bridge::parse_page_message(text, buffers);
  if (parsed && !parsed->ready) {
    if (parsed->id == 0 || parsed->command.empty()) std::abort();
    shell::ArgReader args(parsed->command, parsed->body);
    for (std::string_view key : {"data", "frame", "replyFrame", "payload", "event", "target", "handler"}) {
      (void)args.text(key);
      (void)args.boolean(key);
      (void)args.unsigned_integer(key);
      (void)args.optional_text(key);
      // Bytes read through a reference are exactly the array it names.
      auto raw = args.raw(key);
      auto bytes = args.bytes(key);
      if (bytes && raw && *raw) {
        auto value = platform::json::scan::parse_value(**raw);
        auto ref = value ? shell::bridge::reference_index(*value) : std::nullopt;
        if (ref && (*ref >= buffers.size() || *bytes != buffers[*ref])) std::abort();
      }
      (void)args.optional_bytes(key);
    }
  }
  if (auto value = platform::json::scan::parse_value(text)) {
    auto page = shell::bridge::extract_byte_arrays(std::string(text), 2);
    if (!platform::json::scan::parse_value(page.json)) std::abort();
    if (!platform::json::scan::parse_value(shell::bridge::expand_byte_arrays(page))) std::abort();
  }
  return 0;
}
