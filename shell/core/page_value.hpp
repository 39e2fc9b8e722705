#pragma once
// A value on its way to a page: JSON text in which large byte arrays stand as references, and those arrays raw.
#include <cstdint>
#include <string>
#include <vector>

namespace shell {

using Bytes = std::vector<std::uint8_t>;

struct PageValue {
  std::string json = "null";  // one JSON text; byte array i stands as {"__shell_bytes__": i}
  std::vector<Bytes> bytes;
};

}  // namespace shell
