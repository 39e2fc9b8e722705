// decode_frame on arbitrary bytes, as the raw-frame connection uses it: frames are taken from the front until
// the rest needs more. Beyond sanitizer findings it checks what a caller relies on: a frame occupies exactly its
// header and announced payload, re-encoding it gives the same bytes, a refusal names the announced length, and
// every shorter prefix of a frame needs more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <variant>

#include "src/local_sync/frame.hpp"

using namespace vorlix_lib::local_sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> rest(data, size);
  while (true) {
    auto result = decode_frame(rest);
    if (std::holds_alternative<NeedMore>(result)) {
      if (rest.size() >= FRAME_HEADER_LEN && FRAME_HEADER_LEN + announced_length(rest) <= rest.size()) std::abort();
      break;
    }
    if (auto* error = std::get_if<FrameError>(&result)) {
      const std::uint32_t length = announced_length(rest);
      if (length <= MAX_FRAME_LEN || rest.size() < FRAME_HEADER_LEN) std::abort();
      if (error->text.find(std::to_string(length)) == std::string::npos) std::abort();
      break;
    }
    const auto& decoded = std::get<DecodedFrame>(result);
    if (decoded.consumed != FRAME_HEADER_LEN + decoded.frame.body.size() || decoded.consumed > rest.size())
      std::abort();
    auto again = encode_frame(decoded.frame.frame_type, decoded.frame.body);
    if (!again || again->size() != decoded.consumed || std::memcmp(again->data(), rest.data(), again->size()) != 0)
      std::abort();
    if (!std::holds_alternative<NeedMore>(decode_frame(rest.first(decoded.consumed - 1)))) std::abort();
    const std::string json = decoded.frame.serialize();
    if (!json.starts_with("{\"frame_type\":") || !json.ends_with("]}")) std::abort();
    rest = rest.subspan(decoded.consumed);
  }
  return 0;
}
