#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform::credentials {

// Overwrites `size` bytes at `data` with zeros in a way the compiler may not drop.
void wipe(void* data, std::size_t size);

// Bytes of a secret, zeroed before their memory is released. Move-only, and sized once: growing would leave a
// copy behind in the freed buffer.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      clear();
      bytes_ = std::move(other.bytes_);
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { clear(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const std::uint8_t> view() const { return bytes_; }
  std::span<std::uint8_t> span() { return bytes_; }

 private:
  void clear() {
    wipe(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

  std::vector<std::uint8_t> bytes_;
};

}  // namespace platform::credentials
