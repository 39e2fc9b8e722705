#pragma once
// The sync frame: a 4-byte big-endian payload length, one type byte, then the payload.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/result.hpp"

namespace vorlix_lib::local_sync {

inline constexpr std::size_t FRAME_HEADER_LEN = 5;
inline constexpr std::size_t MAX_FRAME_LEN = 67'108'864;  // 64 MiB of payload; exactly this much is allowed
inline constexpr std::uint8_t FRAME_TYPE_FINAL = 5;
inline constexpr std::uint8_t FRAME_TYPE_ERROR = 6;

struct LocalSyncFrame {
  std::uint8_t frame_type = 0;
  std::vector<std::uint8_t> body;

  // The event form {"frame_type":N,"body":[…]}, compact; the byte array is written straight into the text.
  std::string serialize() const;
};

struct NeedMore {};
struct FrameError {
  std::string text;
};
struct DecodedFrame {
  LocalSyncFrame frame;
  std::size_t consumed = 0;  // FRAME_HEADER_LEN + the payload length
};
using FrameDecodeResult = std::variant<NeedMore, FrameError, DecodedFrame>;

// The payload length a header announces; `header` holds at least 4 bytes.
std::uint32_t announced_length(std::span<const std::uint8_t> header);
// Takes one frame from the front of `buffer` without changing it.
FrameDecodeResult decode_frame(std::span<const std::uint8_t> buffer);
platform::Result<std::vector<std::uint8_t>> encode_frame(std::uint8_t frame_type,
                                                         std::span<const std::uint8_t> payload);

}  // namespace vorlix_lib::local_sync
