/*
 * Converts sync frames to and from their wire bytes, and into the text of an event. decode_frame
 * reads the 5-byte header through announced_length and refuses a payload over MAX_FRAME_LEN before
 * waiting for it; once a whole frame is there it copies the payload out. encode_frame writes the
 * same layout, and serialize builds the JSON event form with a single reservation.
 */
#include "src/local_sync/frame.hpp"

#include <charconv>
#include <cstring>

#include "platform/json/byte_array.hpp"

namespace vorlix_lib::local_sync {

std::uint32_t announced_length(std::span<const std::uint8_t> header) {
  // Big-endian: the header bytes 00 00 01 00 give 256.
  return std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 | std::uint32_t{header[2]} << 8 |
         std::uint32_t{header[3]};
}

FrameDecodeResult decode_frame(std::span<const std::uint8_t> buffer) {
  // The length is judged only once the type byte is there too.
  if (buffer.size() < FRAME_HEADER_LEN) return NeedMore{};
  const std::uint32_t length = announced_length(buffer);
  // Checked before the payload has arrived, so an oversized header fails at once instead of asking
  // for more bytes.
  if (length > MAX_FRAME_LEN)
    return FrameError{"Frame-Größe " + std::to_string(length) + " übersteigt das 64-MB-Limit"};
  // The subtraction cannot wrap because the size check above ran first. A 9-byte buffer announcing
  // 4 yields a frame that consumes 9 bytes; an 8-byte buffer asks for more.
  if (buffer.size() - FRAME_HEADER_LEN < length) return NeedMore{};
  const auto* payload = buffer.data() + FRAME_HEADER_LEN;
  // Byte 4 is the type. Bytes after the frame stay in the caller's buffer, and `consumed` says how
  // many to drop.
  return DecodedFrame{LocalSyncFrame{buffer[4], std::vector<std::uint8_t>(payload, payload + length)},
                      FRAME_HEADER_LEN + length};
}

platform::Result<std::vector<std::uint8_t>> encode_frame(std::uint8_t frame_type,
                                                         std::span<const std::uint8_t> payload) {
  // This check also keeps the later cast to uint32 exact.
  if (payload.size() > MAX_FRAME_LEN) return platform::fail("Frame überschreitet die maximale Größe von 64 MB");
  std::vector<std::uint8_t> out(FRAME_HEADER_LEN + payload.size());
  const auto length = static_cast<std::uint32_t>(payload.size());
  out[0] = static_cast<std::uint8_t>(length >> 24);
  out[1] = static_cast<std::uint8_t>(length >> 16);
  out[2] = static_cast<std::uint8_t>(length >> 8);
  out[3] = static_cast<std::uint8_t>(length);
  out[4] = frame_type;
  // An empty payload's data pointer may be null, which memcpy does not accept even for zero bytes.
  if (!payload.empty()) std::memcpy(out.data() + FRAME_HEADER_LEN, payload.data(), payload.size());
  return out;
}

std::string LocalSyncFrame::serialize() const {
  constexpr std::string_view kType = "{\"frame_type\":";
  constexpr std::string_view kBody = ",\"body\":";
  char digits[4];
  // frame_type is at most 255, so three digits fit in the buffer. No terminator is written; `end`
  // marks the length.
  const auto end = std::to_chars(digits, digits + sizeof digits, frame_type).ptr;
  std::string out;
  // Sized once, so a 64 MiB body costs its text and no growth copies.
  out.reserve(kType.size() + static_cast<std::size_t>(end - digits) + kBody.size() +
              platform::json::byte_array_json_size(body) + 1);
  out.append(kType).append(digits, end).append(kBody);
  platform::json::append_byte_array(out, body);
  out.push_back('}');
  return out;
}

}  // namespace vorlix_lib::local_sync
