// Host parsing: domains (through UTS #46 processing), IPv4 in all numeric forms, IPv6, opaque hosts.
#include <idn2.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "platform/text/utf8.hpp"
#include "platform/url/encode.hpp"
#include "platform/url/host.hpp"

namespace platform::url::detail {

// Bytes that do not form a valid %XX escape stay as they are: "%41" gives "A", while "%zz" and a
// lone trailing "%" are kept literally.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < text.size() && is_ascii_hex(static_cast<unsigned char>(text[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

namespace {

// These bytes end or separate URL parts, so they may never appear inside any host.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// Domains also forbid every C0 control, '%' and DEL.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// IPv4 number parser: nullopt on failure; values above 2^32 are clamped (they fail later anyway).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare prefix such as "0x" reads as 0.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (unsigned char c : input) {
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return std::nullopt;
      digit = hex_value(c);
    } else {
      if (!is_ascii_digit(c) || c - '0' >= radix) return std::nullopt;
      digit = c - '0';
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // The clamp keeps value times 16 plus a digit within 64 bits, and any clamped value still
    // fails the range checks in parse_ipv4.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

}  // namespace

// Decides whether a host is to be parsed as IPv4. Only the last dot-separated part counts, after
// one trailing dot is dropped: "a.1" and "x.0x1f" qualify, while "example.com" does not.
bool ends_in_a_number(std::string_view input) {
  if (input.empty()) return false;
  if (input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return false;  // "." alone: one empty part
  }
  std::size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (unsigned char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  // An empty last part fails here, because parse_ipv4_number refuses empty input.
  return parse_ipv4_number(last).has_value();
}

// Reads one to four numeric parts, in any radix that parse_ipv4_number accepts, into a 32-bit
// address.
Result<std::uint32_t> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  // Only one trailing dot is dropped, so "1.2.3.4." parses but "1..2" fails on its empty part.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    std::string_view part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The count is checked before a fifth part is parsed, so five parts fail even when each is
    // numeric.
    if (count == 4) return fail("IPv4 address has too many parts");
    auto n = parse_ipv4_number(part);
    if (!n) return fail("IPv4 address part is not a number");
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return fail("IPv4 address part out of range");
  }
  std::uint64_t last = numbers[count - 1];
  // The last part fills all the remaining bytes. Example: "127.1" gives [127, 1], count 2, last
  // below 2^24, and address 0x7F000001, which is 127.0.0.1.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return fail("IPv4 address out of range");
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Writes the most significant byte first, as four decimal numbers joined by dots.
void serialize_ipv4(std::string& out, std::uint32_t address) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 255);
    if (i) out.push_back('.');
  }
}

// Parses the text between the brackets into eight 16-bit pieces, recording where "::" fell in
// compress and moving the pieces after it to the end once all are read.
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail("IPv6 address begins with a single ':'");
    p += 2;
    // A leading "::" sets piece_index and compress to 1; the pieces after it are moved to the end
    // further down.
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return fail("IPv6 address has too many pieces");
    // A colon here follows the separator colon already consumed below, so together they form "::".
    if (at(p) == ':') {
      if (compress != -1) return fail("IPv6 address has more than one '::'");
      ++p;
      compress = ++piece_index;
      continue;
    }
    int value = 0, length = 0;
    // At most four hex digits per piece; "12345" stops on the fifth digit and fails as an invalid
    // code point.
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail("IPv4 part of IPv6 address is empty");
      // Digits followed by a dot were the first IPv4 number, so the parser rewinds to read them
      // again as decimal.
      p -= static_cast<std::size_t>(length);
      // The embedded IPv4 address needs two free pieces.
      if (piece_index > 6) return fail("IPv6 address has too many pieces for IPv4");
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail("IPv4 part of IPv6 address is invalid");
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          return fail("IPv4 part of IPv6 address is invalid");
        }
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // "0" is allowed, but a number such as "01" is refused.
            return fail("IPv4 part of IPv6 address has a leading zero");
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail("IPv4 part of IPv6 address out of range");
          ++p;
        }
        address[static_cast<std::size_t>(piece_index)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail("IPv4 part of IPv6 address is too short");
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single trailing colon leaves no piece after it.
      if (at(p) == -1) return fail("IPv6 address ends with ':'");
    } else if (at(p) != -1) {
      return fail("IPv6 address has an invalid code point");
    }
    address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // The pieces read after the "::" are swapped to the end. Example: for "1::2", compress is 1 and
  // piece_index is 2, so one swap moves 2 into address[7], giving [1,0,0,0,0,0,0,2].
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail("IPv6 address is too short");
  }
  return address;
}

// A run is compressed only when it is longer than best, so a single zero piece is never
// compressed, and of equal runs the first is kept.
void serialize_ipv6(std::string& out, const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('[');
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // Skips the remaining zero pieces of the compressed run.
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before the run has already written its trailing ':', so only a run at the start
      // needs "::". For example, [0,0,0,0,0,0,0,1] gives "[::1]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::uint16_t v = address[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (v >> shift) & 15;
      // Leading zero digits are dropped, and a zero piece still prints as "0".
      if (d || started || shift == 0) {
        out.push_back(hex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

namespace {

// Lets unique_ptr release libidn2's output buffer with idn2_free.
struct IdnFree {
  void operator()(char* p) const { idn2_free(p); }
};

bool has_deviation_character(std::string_view s) {
  // U+00DF, U+03C2, U+200C, U+200D: the only code points transitional processing maps differently.
  return s.find("\xC3\x9F") != std::string_view::npos || s.find("\xCF\x82") != std::string_view::npos ||
         s.find("\xE2\x80\x8C") != std::string_view::npos || s.find("\xE2\x80\x8D") != std::string_view::npos;
}

// UTS #46 ToASCII of one dot-free chunk with non-transitional processing. libidn2 adds the IDNA2008 rules
// (symbols such as U+2603 disallowed) to non-transitional processing, which UTS #46 does not have; for a chunk
// without deviation characters transitional processing maps identically and checks only UTS #46 validity, so a
// chunk refused for IDNA2008 reasons alone is retried that way.
Result<std::string> chunk_to_ascii(const std::string& chunk) {
  char* raw = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(chunk.c_str()), reinterpret_cast<std::uint8_t**>(&raw),
                          IDN2_NONTRANSITIONAL);
  // Ownership is taken at once, so the first buffer is freed both when the call is retried (by
  // reset) and on return.
  std::unique_ptr<char, IdnFree> out(raw);
  // The retry happens only for the disallowed, CONTEXTO and unassigned errors, and never for
  // chunks holding deviation characters, whose mapping would differ.
  if (rc != IDN2_OK && (rc == IDN2_DISALLOWED || rc == IDN2_CONTEXTO || rc == IDN2_UNASSIGNED) &&
      !has_deviation_character(chunk)) {
    raw = nullptr;
    rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(chunk.c_str()), reinterpret_cast<std::uint8_t**>(&raw),
                        IDN2_TRANSITIONAL);
    out.reset(raw);
  }
  if (rc != IDN2_OK) return fail(std::string("invalid international domain name: ") + idn2_strerror_name(rc));
  return std::string(out.get());
}

// Matches "xn--" in any letter case, which marks an A-label that must go through libidn2 for
// checking.
bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

}  // namespace

// Converts each dot-separated label by itself: ASCII labels are only lower-cased, the others go
// through chunk_to_ascii. Empty labels, as in "a..b", pass through unchanged.
Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  result.reserve(domain.size());
  std::size_t start = 0;
  while (true) {
    std::size_t dot = domain.find('.', start);
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    bool ascii = true;
    for (unsigned char c : label) ascii = ascii && c < 0x80;
    if (ascii && !starts_with_xn(label)) {
      // ASCII labels need only lower-casing; this also keeps libidn2's hyphen and length rules, which the URL
      // Standard does not apply, away from them.
      for (char c : label) result.push_back(to_lower(c));
    } else {
      auto converted = chunk_to_ascii(std::string(label));
      if (!converted) return fail(converted.error());
      result += *converted;
    }
    if (dot == std::string_view::npos) break;
    result.push_back('.');
    start = dot + 1;
  }
  // Fails only when the whole result is empty.
  if (result.empty()) return fail("empty host");
  // The forbidden-byte check runs on the converted output, so a code point that maps to a
  // forbidden ASCII byte is still refused.
  for (unsigned char c : result) {
    if (is_forbidden_domain_code_point(c)) return fail("host contains a forbidden code point");
  }
  return result;
}

// Bracketed input is parsed as IPv6, opaque input is only checked and encoded, and everything else
// is converted to ASCII and then read as IPv4 when its last label is numeric, or kept as a domain.
Result<ParsedHost> host_parse(std::string_view input, bool is_opaque) {
  ParsedHost host;
  if (!input.empty() && input[0] == '[') {
    // The size test guards the substr below; a lone "[" already fails on its last byte.
    if (input.back() != ']' || input.size() < 2) return fail("IPv6 address is not closed");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(address.error());
    host.kind = HostKind::ipv6;
    serialize_ipv6(host.text, *address);
    return host;
  }
  // Opaque hosts get no IDNA processing; only C0 controls and non-ASCII bytes are percent-encoded,
  // and empty input gives HostKind::empty.
  if (is_opaque) {
    for (unsigned char c : input) {
      if (is_forbidden_host_code_point(c)) return fail("host contains a forbidden code point");
    }
    host.kind = input.empty() ? HostKind::empty : HostKind::opaque;
    append_percent_encoded(host.text, input, c0_control);
    return host;
  }
  // Fast path: plain ASCII hosts with no escapes and no A-labels need neither decoding nor UTS #46 work.
  bool plain = !input.empty();
  bool has_upper = false;
  for (std::size_t i = 0; i < input.size() && plain; ++i) {
    unsigned char c = static_cast<unsigned char>(input[i]);
    if (c >= 0x80 || c == '%' || is_forbidden_domain_code_point(c)) plain = false;
    // On reaching a '-' this detects "xn--" anywhere in the input, so a possible A-label leaves
    // the fast path.
    if (c == '-' && i >= 3 && input[i - 1] == '-' && (input[i - 2] | 0x20) == 'n' && (input[i - 3] | 0x20) == 'x') {
      plain = false;
    }
    has_upper = has_upper || (c >= 'A' && c <= 'Z');
  }
  std::string ascii;
  if (plain) {
    ascii.assign(input);
    if (has_upper) {
      for (char& c : ascii) c = to_lower(c);
    }
  } else {
    // Escapes are decoded before validation, so "%C3%A9" becomes U+00E9 and is checked as UTF-8
    // before IDNA processing.
    std::string domain = percent_decode(input);
    if (!platform::text::is_valid_utf8(domain)) return fail("host is not valid UTF-8");
    auto converted = domain_to_ascii(domain);
    if (!converted) return fail(converted.error());
    ascii = std::move(*converted);
  }
  if (ends_in_a_number(ascii)) {
    auto address = parse_ipv4(ascii);
    if (!address) return fail(address.error());
    host.kind = HostKind::ipv4;
    serialize_ipv4(host.text, *address);
    return host;
  }
  host.kind = HostKind::domain;
  host.text = std::move(ascii);
  return host;
}

}  // namespace platform::url::detail
