#pragma once
// What the sync host reads of an HTTP request: where the header ends, the method word and the Content-Length.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorlix_lib::local_sync {

inline constexpr std::size_t MAX_HTTP_HEADER_LEN = 65'536;

// The index of the first CR LF CR LF.
std::optional<std::size_t> find_header_end(std::span<const std::uint8_t> buffer);

struct RequestHead {
  std::string method;           // the request line's first word
  std::uint64_t content_length = 0;
};

// `header` is the bytes before the header end; ill-formed UTF-8 in it reads as U+FFFD.
RequestHead read_request_head(std::span<const std::uint8_t> header);

// A Content-Length value as received: the text after the colon up to the next colon, without White_Space at the
// ends, as an unsigned decimal ("+" allowed, leading zeros too); anything else reads as 0.
std::uint64_t content_length_value(std::string_view after_colon);

}  // namespace vorlix_lib::local_sync
