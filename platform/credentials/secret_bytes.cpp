#include "platform/credentials/secret_bytes.hpp"

namespace platform::credentials {

void wipe(void* data, std::size_t size) {
  // Stores through a volatile pointer are observable behaviour, so they survive dead-store elimination.
  auto* p = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace platform::credentials
