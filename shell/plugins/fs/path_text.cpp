/*
 * Turns path text into a root and components and back, and turns "file:" addresses into path text,
 * following the Posix or Windows rules the caller names rather than those of the running system.
 * split_path recognises the root forms and hands the remainder to append_components. join_path
 * rebuilds text from a root and a count of leading components, so any leading part can be rebuilt.
 * address_to_path splits an address's path on "/", decodes each segment with decode_segment and
 * joins the segments in the style's form.
 */
#include "shell/plugins/fs/path_text.hpp"

#include "platform/url/url.hpp"

namespace shell::plugins::fs {

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Splits `text` from `pos` on the separators, dropping empty and "." components.
void append_components(std::string_view text, std::size_t pos, Separators seps, std::vector<std::string>& out) {
  // The bound is inclusive so that the last part is taken even without a trailing separator. For
  // "/a//./b/" the parts are "", "a", "", ".", "b" and "", and only "a" and "b" are kept.
  while (pos <= text.size()) {
    std::size_t end = pos;
    while (end < text.size() && !is_separator(text[end], seps)) ++end;
    const auto part = text.substr(pos, end - pos);
    if (!part.empty() && part != ".") out.emplace_back(part);
    pos = end + 1;
  }
}

// The component that starts at `pos` (up to the next separator), moving `pos` past its separator.
std::string_view take_component(std::string_view text, std::size_t& pos, Separators seps) {
  const std::size_t start = pos;
  while (pos < text.size() && !is_separator(text[pos], seps)) ++pos;
  const auto part = text.substr(start, pos - start);
  // Stepping past a separator only when there is one leaves pos at the end after the last
  // component, so successive calls walk "\\server\share\" one name at a time.
  if (pos < text.size()) ++pos;
  return part;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> decode_segment(std::string_view segment, PathStyle style) {
  std::string out;
  out.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    char c = segment[i];
    // An escape needs two more characters, and a "%" not followed by two hex digits, as in "%4" or
    // "%zz", is kept as it stands.
    if (c == '%' && i + 2 < segment.size()) {
      const int hi = hex_value(segment[i + 1]), lo = hex_value(segment[i + 2]);
      if (hi >= 0 && lo >= 0) {
        c = static_cast<char>(hi * 16 + lo);
        i += 2;
      }
    }
    // The test comes after decoding, so "%2F" (and on Windows "%5C" or a bare "\") cannot add a
    // separator inside one segment, and "%00" cannot cut the path short.
    if (c == '\0' || is_separator(c, separators_of(style))) return std::nullopt;
    out += c;
  }
  return out;
}

}  // namespace

SplitPath split_path(std::string_view text, PathStyle style) {
  const Separators seps = separators_of(style);
  SplitPath out;
  std::size_t pos = 0;
  if (style == PathStyle::Posix) {
    if (!text.empty() && text[0] == '/') out.root = "/";
  } else if (text.size() >= 2 && is_separator(text[0], seps) && is_separator(text[1], seps)) {
    pos = 2;
    if (text.size() >= 4 && text[2] == '?' && is_separator(text[3], seps)) {
      // Verbatim: "\\?\" and the component after it ("C:", "UNC" …).
      pos = 4;
      // For "\\?\C:\x" the component taken is "C:", which gives root "\\?\C:\" and leaves "x". The
      // root is rebuilt with "\" whichever separators the text used.
      out.root = "\\\\?\\" + std::string(take_component(text, pos, seps)) + "\\";
    } else {
      out.root = "\\\\" + std::string(take_component(text, pos, seps)) + "\\";
      // A share name is added only if text remains, so "\\server" alone gives root "\\server\" and
      // no components.
      if (pos < text.size()) out.root += std::string(take_component(text, pos, seps)) + "\\";
    }
  } else if (text.size() >= 2 && ascii_alpha(text[0]) && text[1] == ':') {
    out.root = std::string(text.substr(0, 2));
    pos = 2;
    // Without a separator after the drive the root stays the drive-relative "C:", and join_path
    // appends the first component directly ("C:a").
    if (text.size() > 2 && is_separator(text[2], seps)) {
      out.root += '\\';
      pos = 3;
    }
  } else if (!text.empty() && is_separator(text[0], seps)) {
    // pos stays at 0 because the leading separator yields an empty part, which append_components
    // drops.
    out.root = "\\";
  }
  append_components(text, pos, seps, out.components);
  return out;
}

std::string join_path(std::string_view root, const std::vector<std::string>& components, std::size_t count,
                      PathStyle style) {
  std::string out(root);
  for (std::size_t i = 0; i < count && i < components.size(); ++i) {
    if (i > 0) out += separator_of(style);
    out += components[i];
  }
  return out;
}

std::string join_path(const SplitPath& path, PathStyle style) {
  return join_path(path.root, path.components, path.components.size(), style);
}

bool has_parent_component(std::string_view text) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = pos;
    while (end < text.size() && text[end] != '/' && text[end] != '\\') ++end;
    if (text.substr(pos, end - pos) == "..") return true;
    pos = end + 1;
  }
  return false;
}

std::optional<std::string> strip_verbatim_drive(std::string_view text) {
  if (text.size() < 6 || !text.starts_with("\\\\?\\") || !ascii_alpha(text[4]) || text[5] != ':') return std::nullopt;
  return std::string(text.substr(4));
}

std::optional<platform::url::Url> as_address(std::string_view text) {
  // Without a colon nothing parses as an absolute address; most paths stop here.
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  auto url = platform::url::parse(text);
  // A one-letter scheme is how a drive path such as "C:\x" parses, so that text stays a path.
  if (!url || url->scheme().size() <= 1) return std::nullopt;
  return std::move(*url);
}

platform::Result<std::string> address_to_path(const platform::url::Url& url, PathStyle style) {
  constexpr const char* kInvalid = "URL is not a valid path";
  if (url.scheme() != "file" || url.has_opaque_path()) return platform::fail(kInvalid);
  const auto host = url.host();
  const bool local = !url.has_host() || host.empty() || host == "localhost";

  std::vector<std::string> segments;
  auto path = url.pathname();
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  for (std::size_t pos = 0; pos <= path.size();) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    auto decoded = decode_segment(path.substr(pos, end - pos), style);
    if (!decoded) return platform::fail(kInvalid);
    segments.push_back(std::move(*decoded));
    pos = end + 1;
  }

  std::string out;
  if (style == PathStyle::Posix) {
    // No network paths here.
    if (!local) return platform::fail(kInvalid);
    for (const auto& s : segments) out += "/" + s;
    return out;
  }
  if (local) {
    // "C:" or "C|", the drive of a local Windows path.
    const auto& drive = segments.front();
    if (drive.size() != 2 || !ascii_alpha(drive[0]) || (drive[1] != ':' && drive[1] != '|'))
      return platform::fail(kInvalid);
    out = std::string(1, drive[0]) + ":";
    if (segments.size() == 1) return out + "\\";
    for (std::size_t i = 1; i < segments.size(); ++i) out += "\\" + segments[i];
    return out;
  }
  out = "\\\\" + std::string(host);
  for (const auto& s : segments) out += "\\" + s;
  return out;
}

}  // namespace shell::plugins::fs
