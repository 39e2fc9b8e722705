/*
 * Reads the parts of an HTTP request head that the sync host needs. find_header_end locates the
 * blank line in the raw bytes. read_request_head decodes the head as lossy UTF-8 and takes the
 * first word of the first line as the method. Each line starting with content-length, in any ASCII
 * case, is parsed through content_length_value.
 */
#include "src/local_sync/http_request.hpp"

#include <algorithm>
#include <array>

#include "platform/text/utf16.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace vorlix_lib::local_sync {
namespace {

constexpr std::array<std::uint8_t, 4> kHeaderEnd{'\r', '\n', '\r', '\n'};
constexpr std::string_view kContentLength = "content-length:";

// lower_prefix must already be lowercase; only ASCII letters in `line` are folded.
bool starts_with_ignoring_ascii_case(std::string_view line, std::string_view lower_prefix) {
  if (line.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// The first word of a line, words being separated by White_Space.
std::string_view first_word(std::string_view line) {
  line = platform::text::trim_white_space(line);
  // next_code_point advances pos. The word ends at the first White_Space code point, so a tab or a
  // Unicode space splits it just as a space does.
  for (std::size_t pos = 0; pos < line.size();) {
    const std::size_t start = pos;
    if (platform::text::is_white_space(platform::text::next_code_point(line, pos))) return line.substr(0, start);
  }
  return line;
}

}  // namespace

std::optional<std::size_t> find_header_end(std::span<const std::uint8_t> buffer) {
  auto it = std::search(buffer.begin(), buffer.end(), kHeaderEnd.begin(), kHeaderEnd.end());
  if (it == buffer.end()) return std::nullopt;
  return static_cast<std::size_t>(it - buffer.begin());
}

std::uint64_t content_length_value(std::string_view value) {
  // Everything from a second colon on is dropped: " 12:34" reads as 12.
  value = value.substr(0, value.find(':'));
  value = platform::text::trim_white_space(value);
  if (value.starts_with('+')) value.remove_prefix(1);
  // An empty value, or one that is only "+", reads as 0.
  if (value.empty()) return 0;
  std::uint64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects n*10+digit past UINT64_MAX. With n = 1844674407370955161, digit 5 gives exactly
    // UINT64_MAX, while digit 6 fails the check and yields 0.
    if (n > (UINT64_MAX - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

RequestHead read_request_head(std::span<const std::uint8_t> header) {
  const std::string text =
      platform::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
  RequestHead head;
  std::string_view rest = text;
  bool first = true;
  while (true) {
    // A last line without LF is still handled, because npos makes substr take the rest.
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // A line may end in LF alone; a CR is removed only when present.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (first) {
      head.method = std::string(first_word(line));
      first = false;
    } else if (starts_with_ignoring_ascii_case(line, kContentLength)) {
      // Every counting line overwrites the value: the last one wins.
      head.content_length = content_length_value(line.substr(kContentLength.size()));
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return head;
}

}  // namespace vorlix_lib::local_sync
