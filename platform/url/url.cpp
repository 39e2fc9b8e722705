// The basic URL parser (no state override) and the URL serializer.
#include "platform/url/url.hpp"

#include <cstring>

#include "platform/text/utf8.hpp"
#include "platform/url/encode.hpp"
#include "platform/url/host.hpp"

namespace platform::url {

using namespace detail;

namespace {

// The URL record while parsing. The path is kept serialized: every segment with its leading '/',
// or the opaque path as it is.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::none;
  std::string host;
  std::int32_t port = -1;
  std::string path;
  bool opaque_path = false;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;
};

// Each special scheme gets its own value so the default port and the file rules can be looked up
// without comparing strings again; every other scheme is `other`.
enum class SchemeType : std::uint8_t { other, http, https, ws, wss, ftp, file };

// Matches only exact lower-case names, so callers must lower-case the scheme first; switching on
// the length first means at most two string comparisons per call.
SchemeType scheme_type(std::string_view s) {
  switch (s.size()) {
    case 2:
      if (s == "ws") return SchemeType::ws;
      break;
    case 3:
      if (s == "wss") return SchemeType::wss;
      if (s == "ftp") return SchemeType::ftp;
      break;
    case 4:
      if (s == "http") return SchemeType::http;
      if (s == "file") return SchemeType::file;
      break;
    case 5:
      if (s == "https") return SchemeType::https;
      break;
    default: break;
  }
  return SchemeType::other;
}

// Returns -1 for file and for non-special schemes, the same value a record uses for "no port", so
// callers can compare a parsed port against it directly.
std::int32_t default_port_of(SchemeType t) {
  switch (t) {
    case SchemeType::http:
    case SchemeType::ws: return 80;
    case SchemeType::https:
    case SchemeType::wss: return 443;
    case SchemeType::ftp: return 21;
    default: return -1;
  }
}

// Accepts '|' as well as ':' as the second byte, so "C|" counts as a drive letter here but not in
// the normalized test below.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// True for "C:" on its own or followed by a path, query or fragment delimiter; "C:x" is false
// because the drive must form a whole segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Also matches "%2e" and "%2E": or-ing 0x20 into the last byte folds 'E' onto 'e'.
bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}
// Covers the four spellings "..", ".%2e", "%2e." and "%2e%2e", each with either case of 'e'; a
// size other than 2, 4 or 6 cannot be a double dot.
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "..";
    case 4: return (s[0] == '.' && is_single_dot(s.substr(1))) || (s[3] == '.' && is_single_dot(s.substr(0, 3)));
    case 6: return is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
    default: return false;
  }
}

// The first path segment, without its '/'.
std::string_view first_segment(std::string_view path) {
  // Searching from index 1 skips the path's own leading '/'; for example, "/C:/x" gives "C:",
  // "/abc" gives "abc" and "/" gives an empty view.
  if (path.empty()) return {};
  std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// Removes the last segment together with its '/' ("/a/b" becomes "/a", and "/a" becomes ""), but a
// file path that is exactly a normalized drive such as "/C:" is kept, so ".." can never climb
// above the drive.
void shorten_path(Record& url, SchemeType type) {
  if (type == SchemeType::file && url.path.size() == 3 && is_normalized_windows_drive_letter(first_segment(url.path))) {
    return;
  }
  std::size_t last = url.path.rfind('/');
  // An empty path has no '/', so shortening it does nothing.
  if (last != std::string::npos) url.path.resize(last);
}

enum class State : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Removes leading and trailing C0 controls and spaces, and every tab and newline.
std::string_view clean_input(std::string_view input, std::string& storage) {
  // Bytes up to 0x20 are trimmed from both ends, which covers every C0 control and the space.
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  input = input.substr(begin, end - begin);
  // One cheap pass for the common case: nothing below '!' and nothing beyond ASCII.
  bool unusual = false;
  // Subtracting 0x21 in unsigned char arithmetic maps '!'..DEL onto 0..0x5E; anything below '!'
  // wraps to 0xDF or above and anything from 0x80 up lands at 0x5F or above. For example, a space
  // gives 0xFF and 0x80 gives 0x5F, so both set the flag.
  for (unsigned char c : input) unusual |= static_cast<unsigned char>(c - 0x21) > 0x5E;
  if (!unusual) return input;
  bool non_ascii = false;
  bool tabs = false;
  for (unsigned char c : input) {
    non_ascii = non_ascii || c >= 0x80;
    tabs = tabs || c == '\t' || c == '\n' || c == '\r';
  }
  // An inner space or control byte alone needs no copy; the later encoding passes deal with it.
  if (!tabs && !non_ascii) return input;
  if (tabs) {
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') storage.push_back(c);
    }
  } else {
    // Non-ASCII input is copied so the UTF-8 check and repair below can replace the buffer the
    // returned view points into.
    storage.assign(input);
  }
  // Runs only when non-ASCII bytes were seen, so pure ASCII input never pays for validation.
  if (non_ascii && !platform::text::is_valid_utf8(storage)) storage = platform::text::lossy_utf8(storage);
  return storage;
}

// Appends in[p...] to out up to the first byte that stop() accepts, percent-encoding the bytes of set; returns
// the index of that byte (or in.size()).
template <class Stop>
std::size_t append_run(std::string& out, std::string_view in, std::size_t p, EncodeSet set, Stop stop) {
  // `run` marks the start of the stretch not yet copied, so bytes that need no encoding are
  // appended in bulk. For example, with in "a b/c", p 0 and a set holding the space, the result is
  // "a", the encoded space, then "b", and the function returns 3.
  std::size_t run = p;
  for (; p < in.size(); ++p) {
    unsigned char c = static_cast<unsigned char>(in[p]);
    if (stop(c)) break;
    if (in_set(c, set)) {
      out.append(in.data() + run, p - run);
      append_encoded(out, c);
      run = p + 1;
    }
  }
  // Flushes the tail even when the loop ends at a stop byte, so the caller always receives every
  // byte before the returned index.
  out.append(in.data() + run, p - run);
  return p;
}

}  // namespace

// Turns a record into a Url, and a Url's components back into record parts.
class Builder {
 public:
  static Result<Url> build(Record& r, SchemeType type) {
    Url u;
    std::string& h = u.href_;
    // An upper bound: the extra 2 covers a possible "/." prefix; in the authority part the 2
    // covers ':' and '@' and the 6 covers ':' plus a five-digit port.
    std::size_t size = r.scheme.size() + 1 + r.path.size() + 2;
    if (r.host_kind != HostKind::none) size += 2 + r.username.size() + r.password.size() + 2 + r.host.size() + 6;
    if (r.has_query) size += 1 + r.query.size();
    if (r.has_fragment) size += 1 + r.fragment.size();
    // Every component offset is stored as a uint32_t, so a longer href could not be indexed.
    if (size > 0xFFFF0000u) return fail("URL too long");  // offsets are 32-bit
    h.reserve(size);
    h += r.scheme;
    u.scheme_end_ = static_cast<std::uint32_t>(h.size());
    h.push_back(':');
    if (r.host_kind != HostKind::none) {
      h += "//";
      u.username_start_ = static_cast<std::uint32_t>(h.size());
      h += r.username;
      u.username_end_ = static_cast<std::uint32_t>(h.size());
      // Without a password both offsets sit at the end of the username, so the password view is
      // empty and no ':' is written.
      u.password_start_ = u.password_end_ = u.username_end_;
      if (!r.password.empty()) {
        h.push_back(':');
        u.password_start_ = static_cast<std::uint32_t>(h.size());
        h += r.password;
        u.password_end_ = static_cast<std::uint32_t>(h.size());
      }
      // The '@' is written only when there are credentials, so a plain host follows the "//"
      // directly.
      if (!r.username.empty() || !r.password.empty()) h.push_back('@');
      u.host_start_ = static_cast<std::uint32_t>(h.size());
      h += r.host;
      u.host_end_ = static_cast<std::uint32_t>(h.size());
      if (r.port >= 0) {
        h.push_back(':');
        h += std::to_string(r.port);
      }
    } else {
      // With no authority all authority offsets collapse to one point, which keeps username(),
      // password() and host() as empty views.
      u.username_start_ = u.username_end_ = u.password_start_ = u.password_end_ = u.host_start_ = u.host_end_ =
          static_cast<std::uint32_t>(h.size());
      // A path such as "//x" with no host would parse back as an authority, so "/." is written in
      // front of it; pathname_start_ is set after the prefix, so pathname() still returns "//x".
      if (!r.opaque_path && r.path.size() > 1 && r.path[0] == '/' && r.path[1] == '/') h += "/.";
    }
    u.pathname_start_ = static_cast<std::uint32_t>(h.size());
    h += r.path;
    u.pathname_end_ = static_cast<std::uint32_t>(h.size());
    if (r.has_query) {
      h.push_back('?');
      h += r.query;
    }
    // search_end_ is recorded even with no query, so the query and fragment bounds can be derived
    // from it.
    u.search_end_ = static_cast<std::uint32_t>(h.size());
    if (r.has_fragment) {
      h.push_back('#');
      h += r.fragment;
    }
    u.port_ = r.port;
    u.host_kind_ = r.host_kind;
    // `type` is `other` exactly for non-special schemes, so this flag agrees with
    // is_special_scheme().
    u.special_ = type != SchemeType::other;
    u.opaque_path_ = r.opaque_path;
    return u;
  }

  // The common absolute form, "scheme://host[:port][/path][?query][#fragment]" with a special scheme other than
  // file, a plain lower-or-upper-case ASCII domain, and nothing to encode, resolve or repair, serialized in one
  // pass. Anything else (credentials, IPs, escapes, dot segments, backslashes, ...) returns nullopt and takes the
  // state machine, which gives the same result; the tests and the fuzz target check that they agree.
  static std::optional<Url> fast_parse(std::string_view in) {
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n && i < 6 && is_ascii_alpha(static_cast<unsigned char>(in[i]))) ++i;
    // A single letter is excluded so that drive forms such as "C:/x" never take this path.
    if (i < 2 || i >= n || in[i] != ':') return std::nullopt;
    char scheme[6];
    for (std::size_t k = 0; k < i; ++k) scheme[k] = to_lower(in[k]);
    SchemeType type = scheme_type(std::string_view(scheme, i));
    if (type == SchemeType::other || type == SchemeType::file) return std::nullopt;
    const std::size_t scheme_end = i;
    // Exactly two slashes are required; a third one ends the host loop at once with an empty host,
    // which the last-label check below rejects.
    if (i + 3 > n || in[i + 1] != '/' || in[i + 2] != '/') return std::nullopt;
    const std::size_t host_start = i + 3;
    std::size_t h = host_start;
    bool upper = false;
    std::size_t label_start = host_start;
    for (; h < n; ++h) {
      char c = in[h];
      if (c >= 'a' && c <= 'z') continue;
      if (c >= 'A' && c <= 'Z') {
        upper = true;
        continue;
      }
      if (c == '.') {
        // Rejects a leading dot and "a..b"; a trailing dot leaves label_start at host_end and is
        // rejected after the loop.
        if (h == label_start) return std::nullopt;  // empty label
        label_start = h + 1;
        continue;
      }
      if ((c >= '0' && c <= '9') || c == '-') {
        // Any "--" is left to the state machine, because a label such as "xn--..." needs the full
        // domain-to-ASCII processing.
        if (c == '-' && h > host_start && in[h - 1] == '-') return std::nullopt;  // maybe an A-label
        continue;
      }
      // Any other byte, such as '@', '%', '[', '_', a backslash or a non-ASCII byte, means
      // credentials, an IP literal or a domain that needs processing.
      if (c == ':' || c == '/' || c == '?' || c == '#') break;
      return std::nullopt;
    }
    const std::size_t host_end = h;
    // The last label must not start with a digit (it could be an IPv4 number) and must not be empty.
    if (label_start >= host_end || is_ascii_digit(static_cast<unsigned char>(in[label_start]))) return std::nullopt;
    std::int32_t port = -1;
    std::size_t rest = host_end;
    if (rest < n && in[rest] == ':') {
      ++rest;
      std::int32_t value = 0;
      std::size_t digits = 0;
      while (rest < n && is_ascii_digit(static_cast<unsigned char>(in[rest]))) {
        value = value * 10 + (in[rest] - '0');
        // The value is checked after each digit, so it stays within int32 however many digits
        // follow, and the state machine then reports the range error.
        if (value > 65535) return std::nullopt;
        ++rest;
        ++digits;
      }
      if (rest < n && in[rest] != '/' && in[rest] != '?' && in[rest] != '#') return std::nullopt;
      if (digits > 0 && value != default_port_of(type)) port = value;
    }
    // Path, query and fragment must need no encoding and hold no dot segment and no backslash.
    std::size_t path_end = rest;
    for (; path_end < n && in[path_end] != '?' && in[path_end] != '#'; ++path_end) {
      unsigned char c = static_cast<unsigned char>(in[path_end]);
      if (in_set(c, path_set) || c == '\\') return std::nullopt;
      // The byte before '.' always exists here, since index rest - 1 is the last byte of the host
      // or port. The check rejects "/." and "/..", and also harmless names such as "/.well",
      // conservatively.
      if (c == '.' && in[path_end - 1] == '/') return std::nullopt;
      // A '%' may spell a dot segment as "%2e", so any escape falls back rather than being
      // checked.
      if (c == '%') return std::nullopt;  // "%2e" segments
    }
    std::size_t query_end = path_end;
    if (query_end < n && in[query_end] == '?') {
      for (++query_end; query_end < n && in[query_end] != '#'; ++query_end) {
        if (in_set(static_cast<unsigned char>(in[query_end]), special_query_set)) return std::nullopt;
      }
    }
    // When there is no '#', query_end equals n and the loop starts past the end, so it does
    // nothing.
    for (std::size_t f = query_end + 1; f < n; ++f) {
      if (in_set(static_cast<unsigned char>(in[f]), fragment_set)) return std::nullopt;
    }

    Url u;
    std::string& out = u.href_;
    out.reserve(n + 2);
    // Writes the scheme copy that was lower-cased above, not the input bytes.
    out.append(scheme, scheme_end);
    out += "://";
    u.scheme_end_ = static_cast<std::uint32_t>(scheme_end);
    u.username_start_ = u.username_end_ = u.password_start_ = u.password_end_ = u.host_start_ =
        static_cast<std::uint32_t>(out.size());
    out.append(in.substr(host_start, host_end - host_start));
    if (upper) {
      // Only the host's own bytes are lower-cased; digits, '-' and '.' pass through to_lower
      // unchanged.
      for (std::size_t k = u.host_start_; k < out.size(); ++k) out[k] = to_lower(out[k]);
    }
    u.host_end_ = static_cast<std::uint32_t>(out.size());
    if (port >= 0) {
      out.push_back(':');
      out += std::to_string(port);
    }
    u.pathname_start_ = static_cast<std::uint32_t>(out.size());
    if (path_end == rest) out.push_back('/');
    out.append(in.substr(rest));
    std::uint32_t shift = u.pathname_start_ - static_cast<std::uint32_t>(rest);
    // The extra 1 accounts for the '/' inserted when the input path was empty.
    u.pathname_end_ = static_cast<std::uint32_t>(path_end) + shift + (path_end == rest ? 1 : 0);
    u.search_end_ = static_cast<std::uint32_t>(query_end) + shift + (path_end == rest ? 1 : 0);
    u.port_ = port;
    u.host_kind_ = HostKind::domain;
    u.special_ = true;
    u.opaque_path_ = false;
    return u;
  }

  // Copies username, password, host and port together, since a relative reference without "//"
  // keeps the base's whole authority.
  static void copy_authority(Record& r, const Url& base) {
    r.username.assign(base.username());
    r.password.assign(base.password());
    r.host_kind = base.host_kind_;
    r.host.assign(base.host());
    r.port = base.port_;
  }
  // Leaves the port as it is; the file scheme has no ports.
  static void copy_host(Record& r, const Url& base) {
    r.host_kind = base.host_kind_;
    r.host.assign(base.host());
  }
  static void copy_path(Record& r, const Url& base) {
    r.path.assign(base.pathname());
    r.opaque_path = base.opaque_path_;
  }
  // Clears the text when the base has no query, so has_query and query cannot disagree.
  static void copy_query(Record& r, const Url& base) {
    auto q = base.query();
    r.has_query = q.has_value();
    if (q) {
      r.query.assign(*q);
    } else {
      r.query.clear();
    }
  }
};

Result<Url> parse(std::string_view raw_input, const Url* base) {
  std::string storage;
  // `storage` must outlive `in`, because the cleaned view may point into it rather than into
  // raw_input.
  std::string_view in = clean_input(raw_input, storage);
  // fast_parse either returns the full result or declines without side effects, so falling through
  // to the state machine is always possible.
  if (auto fast = Builder::fast_parse(in)) return std::move(*fast);
  return detail::parse_basic(in, base);
}

Result<Url> detail::parse_without_fast_path(std::string_view raw_input, const Url* base) {
  std::string storage;
  return parse_basic(clean_input(raw_input, storage), base);
}

Result<Url> detail::parse_basic(std::string_view in, const Url* base) {
  // Signed so positions can be stepped back to -1 before the loop's increment.
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in.size());

  Record url;
  SchemeType type = SchemeType::other;
  bool special = false;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  std::string error;

  // Yields -1 for any position outside the input, both past the end and before the start; -1
  // stands for end of input throughout the state machine.
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(i)]) : -1;
  };
  auto rest = [&](std::ptrdiff_t i) { return i < n ? in.substr(static_cast<std::size_t>(i)) : std::string_view(); };
  // After copying a base URL's parts: '?' and '#' start a new query or fragment; any other code point
  // drops the base query and continues its path (true).
  auto continues_base_path = [&](int c) {
    if (c == '?') {
      url.has_query = true;
      url.query.clear();
      state = State::query;
    } else if (c == '#') {
      url.has_fragment = true;
      state = State::fragment;
    } else if (c != -1) {
      url.has_query = false;
      url.query.clear();
      return true;
    }
    return false;
  };
  auto set_host = [&](std::string_view text) -> bool {
    // Non-special schemes get the opaque host parser; on failure the message is kept in `error`
    // for the caller's fail().
    auto host = host_parse(text, !special);
    if (!host) {
      error = std::move(host.error());
      return false;
    }
    url.host_kind = host->kind;
    url.host = std::move(host->text);
    return true;
  };
  auto set_scheme_from = [&](const Url& b) {
    url.scheme.assign(b.scheme());
    type = scheme_type(url.scheme);
    special = type != SchemeType::other;
  };

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        // A first byte that is not a letter can only begin a relative reference.
        if (c != -1 && is_ascii_alpha(static_cast<unsigned char>(c))) {
          buffer.push_back(to_lower(static_cast<char>(c)));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          // Stepping back makes the loop's increment hand the same byte to the new state.
          --p;
        }
        break;

      case State::scheme:
        if (c != -1 && (is_ascii_alnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(to_lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          type = scheme_type(url.scheme);
          special = type != SchemeType::other;
          if (type == SchemeType::file) {
            state = State::file;
          } else if (special && base && base->scheme() == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (at(p + 1) == '/') {
            state = State::path_or_authority;
            ++p;
          } else {
            // For example, "mailto:x" has an opaque path, which is kept nearly verbatim.
            url.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          buffer.clear();
          state = State::no_scheme;
          // Not a scheme after all (for example "a b" or "foo/bar"), so everything is reparsed
          // from the first byte as relative; -1 becomes 0 after the increment.
          p = -1;
        }
        break;

      case State::no_scheme:
        // A base with an opaque path, such as "mailto:a", can only take a fragment-only reference
        // like "#x".
        if (!base || (base->has_opaque_path() && c != '#')) return fail("relative URL without a base");
        if (base->has_opaque_path() && c == '#') {
          set_scheme_from(*base);
          Builder::copy_path(url, *base);
          Builder::copy_query(url, *base);
          url.has_fragment = true;
          state = State::fragment;
        } else if (base->scheme() != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        set_scheme_from(*base);
        if (c == '/' || (special && c == '\\')) {
          state = State::relative_slash;
        } else {
          Builder::copy_authority(url, *base);
          Builder::copy_path(url, *base);
          Builder::copy_query(url, *base);
          if (continues_base_path(c)) {
            shorten_path(url, type);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // A path-absolute reference such as "/x" keeps the base's authority but not its path;
          // the '/' was already consumed in the relative state.
          Builder::copy_authority(url, *base);
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        // Missing slashes are tolerated, so "http:h" still reaches the authority with host h.
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        // Any run of slashes and backslashes is skipped, so "http:\\\\h" also yields host h.
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (!at_sign_seen && buffer.empty()) {
          // Most authorities hold no credentials: then the host starts right here.
          std::size_t end = static_cast<std::size_t>(p);
          // The scan stops at the first '@'; only when one exists does the loop below buffer the
          // authority byte by byte.
          while (end < in.size() && in[end] != '/' && in[end] != '?' && in[end] != '#' && in[end] != '@' &&
                 !(special && in[end] == '\\')) {
            ++end;
          }
          if (end == in.size() || in[end] != '@') {
            state = State::host;
            --p;
            break;
          }
        }
        if (c == '@') {
          // A later '@' shows the earlier one belonged to the credentials, so it is kept as "%40"
          // in front of the bytes buffered since then.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first ':' splits the username from the password; later colons are password
            // data.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            std::string& target = password_token_seen ? url.password : url.username;
            if (in_set(static_cast<unsigned char>(b), userinfo_set)) {
              append_encoded(target, static_cast<unsigned char>(b));
            } else {
              target.push_back(b);
            }
          }
          buffer.clear();
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("credentials without a host");
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::host:
        // Colons inside "[...]" belong to an IPv6 address, not to a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("empty host");
          if (!set_host(buffer)) return fail(error);
          buffer.clear();
          state = State::port;
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return fail("empty host");
          if (!set_host(buffer)) return fail(error);
          buffer.clear();
          state = State::path_start;
        } else {
          // The common case is copied as one run up to the next delimiter; '[' stops the run so
          // that bracket tracking stays byte by byte.
          if (buffer.empty() && !inside_brackets && c != '[') {
            std::size_t end = static_cast<std::size_t>(p);
            while (end < in.size() && in[end] != ':' && in[end] != '/' && in[end] != '?' && in[end] != '#' &&
                   in[end] != '[' && !(special && in[end] == '\\')) {
              ++end;
            }
            buffer.assign(in.substr(static_cast<std::size_t>(p), end - static_cast<std::size_t>(p)));
            // The loop's increment brings p to the delimiter, which the next iteration handles.
            p = static_cast<std::ptrdiff_t>(end) - 1;
            break;
          }
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::port:
        if (c != -1 && is_ascii_digit(static_cast<unsigned char>(c))) {
          buffer.push_back(static_cast<char>(c));
          // Leading zeros are allowed, so the length alone says nothing; the value does.
          std::size_t nz = buffer.find_first_not_of('0');
          // Counts digits after the leading zeros, so "000080" passes while "1000000" fails at
          // once; the buffer therefore never holds more than five significant digits and its value
          // stays within int32.
          if (nz != std::string::npos && buffer.size() - nz > 5) return fail("port out of range");
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::int32_t port = 0;
            for (char d : buffer) port = port * 10 + (d - '0');
            if (port > 65535) return fail("port out of range");
            url.port = port == default_port_of(type) ? -1 : port;
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return fail("invalid port");
        }
        break;

      case State::file:
        url.scheme = "file";
        type = SchemeType::file;
        special = true;
        url.host_kind = HostKind::empty;
        url.host.clear();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base && base->scheme() == "file") {
          Builder::copy_host(url, *base);
          Builder::copy_path(url, *base);
          Builder::copy_query(url, *base);
          if (continues_base_path(c)) {
            if (!starts_with_windows_drive_letter(rest(p))) {
              shorten_path(url, type);
            } else {
              url.path.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base && base->scheme() == "file") {
            Builder::copy_host(url, *base);
            std::string_view base_path = base->pathname();
            if (!starts_with_windows_drive_letter(rest(p)) && !base->has_opaque_path() &&
                is_normalized_windows_drive_letter(first_segment(base_path))) {
              url.path.push_back('/');
              url.path.append(first_segment(base_path));
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::path;  // the buffer becomes the first path segment
          } else if (buffer.empty()) {
            url.host_kind = HostKind::empty;
            url.host.clear();
            state = State::path_start;
          } else {
            if (!set_host(buffer)) return fail(error);
            if (url.host == "localhost") {
              url.host_kind = HostKind::empty;
              url.host.clear();
            }
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          // A special URL's leading separator is consumed here, because the path state writes its
          // own '/' before each segment; at end of input the empty segment still yields the path
          // "/".
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.has_query = true;
          state = State::query;
        } else if (c == '#') {
          url.has_fragment = true;
          state = State::fragment;
        } else if (c != -1) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == -1 || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          bool slash = c == '/' || (special && c == '\\');
          // ".." removes the previous segment; when no slash follows, a '/' is added so that
          // "/a/b/.." gives "/a/" while "/a/b/../c" gives "/a/c".
          if (is_double_dot(buffer)) {
            shorten_path(url, type);
            if (!slash) url.path.push_back('/');
          } else if (is_single_dot(buffer)) {
            // Likewise, "/a/." gives "/a/" and "/a/./b" gives "/a/b".
            if (!slash) url.path.push_back('/');
          } else {
            // Only the first segment of a file path can be a drive, and "C|" is normalized to "C:"
            // there.
            if (type == SchemeType::file && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back('/');
            url.path += buffer;
          }
          buffer.clear();
          if (c == '?') {
            url.has_query = true;
            state = State::query;
          } else if (c == '#') {
            url.has_fragment = true;
            state = State::fragment;
          }
        } else {
          // The whole segment up to the next separator is taken in one step, and p is set so the
          // loop's increment lands on that separator.
          std::size_t stop = append_run(buffer, in, static_cast<std::size_t>(p), path_set, [&](unsigned char b) {
            return b == '/' || b == '?' || b == '#' || (special && b == '\\');
          });
          p = static_cast<std::ptrdiff_t>(stop) - 1;
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.has_query = true;
          state = State::query;
        } else if (c == '#') {
          url.has_fragment = true;
          state = State::fragment;
        } else if (c != -1) {
          // Only bytes in c0_control are escaped here; every other byte of an opaque path is
          // copied as it is.
          if (in_set(static_cast<unsigned char>(c), c0_control)) {
            append_encoded(url.path, static_cast<unsigned char>(c));
          } else {
            url.path.push_back(static_cast<char>(c));
          }
        }
        break;

      case State::query:
        if (c == '#') {
          url.has_fragment = true;
          state = State::fragment;
        } else if (c != -1) {
          // Special schemes encode with special_query_set and all others with query_set; the run
          // stops only at '#'.
          std::size_t stop =
              append_run(url.query, in, static_cast<std::size_t>(p), special ? special_query_set : query_set,
                         [](unsigned char b) { return b == '#'; });
          p = static_cast<std::ptrdiff_t>(stop) - 1;
        }
        break;

      case State::fragment:
        if (c != -1) {
          // The fragment runs to the end of the input, so after one run p is placed so that the
          // next iteration reads the end marker.
          append_run(url.fragment, in, static_cast<std::size_t>(p), fragment_set, [](unsigned char) { return false; });
          p = n - 1;
        }
        break;
    }
    // Stops after the end of input has been handled by a state that did not step back; states that
    // step back at the end see it again first.
    if (p >= n) break;
  }
  return Builder::build(url, type);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  std::int32_t p = default_port_of(scheme_type(scheme));
  if (p < 0) return std::nullopt;
  return static_cast<std::uint16_t>(p);
}

bool is_special_scheme(std::string_view scheme) { return scheme_type(scheme) != SchemeType::other; }

std::string Url::host_with_port() const {
  std::string out(host());
  if (port_ >= 0) {
    out.push_back(':');
    out += std::to_string(port_);
  }
  return out;
}

std::uint16_t Url::port_or_default() const {
  if (port_ >= 0) return static_cast<std::uint16_t>(port_);
  // Yields 0 when the port is unset and the scheme has no default, for example a non-special
  // scheme.
  return default_port(scheme()).value_or(0);
}

bool Url::tuple_origin(std::string_view& scheme_out, std::string_view& host_out, std::int32_t& port_out) const {
  SchemeType t = scheme_type(scheme());
  // Only special schemes other than file have a tuple origin; the port is -1 when it is the
  // scheme's default.
  if (t == SchemeType::other || t == SchemeType::file) return false;
  scheme_out = scheme();
  host_out = host();
  port_out = port_;
  return true;
}

namespace {

// A blob URL's origin is that of the URL its path names, when that is http(s); otherwise opaque.
std::optional<Url> blob_inner(const Url& url) {
  if (url.scheme() != "blob") return std::nullopt;
  // Parsed without a base, so a relative blob path has no inner URL and gives an opaque origin.
  auto inner = parse(url.pathname());
  if (!inner || (inner->scheme() != "http" && inner->scheme() != "https")) return std::nullopt;
  return std::move(*inner);
}

}  // namespace

std::string Url::origin() const {
  std::string_view s, h;
  std::int32_t p = -1;
  if (!tuple_origin(s, h, p)) {
    auto inner = blob_inner(*this);
    // The inner URL is http or https, so the recursion goes only one level deep.
    return inner ? inner->origin() : "null";
  }
  std::string out;
  out.reserve(s.size() + 3 + h.size() + 6);
  out += s;
  out += "://";
  out += h;
  if (p >= 0) {
    out.push_back(':');
    out += std::to_string(p);
  }
  return out;
}

bool Url::same_origin(const Url& other) const {
  std::string_view s1, h1, s2, h2;
  std::int32_t p1 = -1, p2 = -1;
  // Compares the parts directly without building origin strings.
  if (tuple_origin(s1, h1, p1) && other.tuple_origin(s2, h2, p2)) return p1 == p2 && s1 == s2 && h1 == h2;
  std::string a = origin();
  // Opaque origins never match, even with themselves: two file URLs both give "null" and so
  // compare unequal.
  return a != "null" && a == other.origin();
}

}  // namespace platform::url
