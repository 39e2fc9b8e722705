/*
 * Checks JSON text once and then reads it lazily. A Value is a type plus a view into the caller's
 * text, so that text must outlive every Value taken from it. parse_value runs the recursive skip
 * functions over the whole text, checking syntax and nesting depth without building anything.
 * members, elements and decode_string later walk inside such views, assume they are valid, and use
 * take_value to re-skip each item. The number readers and byte_array turn views into C++ values,
 * naming a rejected value through describe.
 */
#include "platform/json/scan.hpp"

#include "platform/text/debug_quote.hpp"
#include "platform/text/utf16.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace platform::json::scan {
namespace {

// The outermost container is depth 0 and the test is strict, so 257 nested levels are accepted and
// a 258th is refused. This bounds the recursion.
constexpr int kMaxDepth = 256;

struct Cursor {
  std::string_view s;
  std::size_t i = 0;

  bool done() const { return i >= s.size(); }
  // peek gives '\0' past the end, so callers can test a character without a bounds check.
  char peek() const { return i < s.size() ? s[i] : '\0'; }
  void skip_ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  }
  // Error texts carry the byte offset where scanning stopped, for example "invalid escape at
  // position 7".
  Result<void> error(std::string_view what) const {
    return fail(std::string(what) + " at position " + std::to_string(i));
  }
};

Result<void> skip_value(Cursor& c, int depth);

// Bytes from 0x80 up pass unchecked. Only raw control characters, bad escapes and a missing
// closing quote fail, and decoding is left to decode_string.
Result<void> skip_string(Cursor& c) {
  ++c.i;  // opening quote
  while (c.i < c.s.size()) {
    const auto ch = static_cast<unsigned char>(c.s[c.i]);
    if (ch == '"') {
      ++c.i;
      return {};
    }
    if (ch < 0x20) return c.error("control character in string");
    if (ch == '\\') {
      ++c.i;
      // A backslash as the last byte ends in the unterminated-string error.
      if (c.done()) break;
      const char e = c.s[c.i];
      if (e == 'u') {
        // All four hex digits must lie inside the text. c.i is left on the last digit, and the
        // shared increment below steps past it.
        for (int k = 1; k <= 4; ++k)
          if (c.i + k >= c.s.size() || !std::isxdigit(static_cast<unsigned char>(c.s[c.i + k])))
            return c.error("invalid unicode escape");
        c.i += 4;
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return c.error("invalid escape");
      }
    }
    ++c.i;
  }
  return c.error("unterminated string");
}

// Follows JSON's number grammar: an optional minus, then a lone 0 or digits, then an optional
// fraction and exponent, each needing at least one digit. In "01" the scan stops after the 0, and
// the 1 then fails in the caller.
Result<void> skip_number(Cursor& c) {
  const std::size_t start = c.i;
  auto digits = [&] {
    const std::size_t from = c.i;
    while (c.i < c.s.size() && c.s[c.i] >= '0' && c.s[c.i] <= '9') ++c.i;
    return c.i - from;
  };
  if (c.peek() == '-') ++c.i;
  if (c.peek() == '0') {
    ++c.i;
  } else if (digits() == 0) {
    // A bare "-" reports its error at the minus itself.
    c.i = start;
    return c.error("invalid number");
  }
  if (c.peek() == '.') {
    ++c.i;
    if (digits() == 0) return c.error("invalid number");
  }
  if (c.peek() == 'e' || c.peek() == 'E') {
    ++c.i;
    if (c.peek() == '+' || c.peek() == '-') ++c.i;
    if (digits() == 0) return c.error("invalid number");
  }
  return {};
}

Result<void> skip_literal(Cursor& c, std::string_view word) {
  // Whole words are compared, so "tru" fails here, while "trueX" passes and the X fails in the
  // caller.
  if (c.s.substr(c.i, word.size()) != word) return c.error("invalid literal");
  c.i += word.size();
  return {};
}

Result<void> skip_container(Cursor& c, int depth, char close, bool object) {
  if (depth > kMaxDepth) return c.error("nesting too deep");
  ++c.i;
  c.skip_ws();
  // An empty container such as [] or { } closes right after its opening.
  if (c.peek() == close) {
    ++c.i;
    return {};
  }
  for (;;) {
    c.skip_ws();
    if (object) {
      if (c.peek() != '"') return c.error("expected a key");
      if (auto r = skip_string(c); !r) return r;
      c.skip_ws();
      if (c.peek() != ':') return c.error("expected ':'");
      ++c.i;
      c.skip_ws();
    }
    // Items sit one level deeper than their container.
    if (auto r = skip_value(c, depth + 1); !r) return r;
    c.skip_ws();
    if (c.peek() == ',') {
      ++c.i;
      continue;
    }
    if (c.peek() == close) {
      ++c.i;
      return {};
    }
    return c.error(object ? "expected ',' or '}'" : "expected ',' or ']'");
  }
}

Result<void> skip_value(Cursor& c, int depth) {
  c.skip_ws();
  switch (c.peek()) {
    case '"': return skip_string(c);
    case '{': return skip_container(c, depth, '}', true);
    case '[': return skip_container(c, depth, ']', false);
    case 't': return skip_literal(c, "true");
    case 'f': return skip_literal(c, "false");
    case 'n': return skip_literal(c, "null");
    default:
      if (c.peek() == '-' || (c.peek() >= '0' && c.peek() <= '9')) return skip_number(c);
      // Separates running out of text from a stray character, for the error message.
      return c.done() ? c.error("unexpected end of input") : c.error("unexpected character");
  }
}

// Judges only the first byte, so the result is right only for text that skip_value accepted. A '-'
// or a digit is a number.
Type type_of(char first) {
  switch (first) {
    case '"': return Type::String;
    case '{': return Type::Object;
    case '[': return Type::Array;
    case 't':
    case 'f': return Type::Boolean;
    case 'n': return Type::Null;
    default: return Type::Number;
  }
}

// Reads a value that is known to be valid, from the cursor; gives its span.
Value take_value(Cursor& c) {
  // Precondition: the text at the cursor was accepted by parse_value, so only the end position of
  // the skip matters.
  c.skip_ws();
  const std::size_t start = c.i;
  (void)skip_value(c, 0);
  return Value{type_of(c.s[start]), c.s.substr(start, c.i - start)};
}

// Reads exactly four hex digits, which skip_string has already checked. For example, "00e9" gives
// 0xE9.
std::uint32_t hex4(std::string_view s) {
  std::uint32_t v = 0;
  std::from_chars(s.data(), s.data() + 4, v, 16);
  return v;
}

// Decided by the text alone: "-0" and "100" are integers, while "1.0" and "1e2" are not.
bool is_integer_text(std::string_view t) { return t.find_first_of(".eE") == std::string_view::npos; }

// After an item of a checked container: steps over the comma, if any, and says whether another item follows.
bool another_item(Cursor& c) {
  c.skip_ws();
  if (c.peek() != ',') return false;
  ++c.i;
  return true;
}

}  // namespace

// The only entry point that validates. Whitespace may surround the value, but any other byte after
// it fails with its position; for example, "1 2" fails at position 2.
Result<Value> parse_value(std::string_view text) {
  Cursor c{text};
  c.skip_ws();
  const std::size_t start = c.i;
  if (auto r = skip_value(c, 0); !r) return fail(r.error());
  const std::size_t end = c.i;
  c.skip_ws();
  if (!c.done()) return fail("trailing characters at position " + std::to_string(c.i));
  return Value{type_of(text[start]), text.substr(start, end - start)};
}

Result<std::vector<Member>> members(Value object) {
  if (object.type != Type::Object) return fail("not an object");
  std::vector<Member> out;
  // Starts past the '{'. Because the object text was validated, the ':' and ',' are stepped over
  // without checks.
  Cursor c{object.text, 1};
  c.skip_ws();
  if (c.peek() == '}') return out;
  do {
    c.skip_ws();
    Value key = take_value(c);
    auto decoded = decode_string(key);
    // A key with a bad surrogate escape fails the whole object.
    if (!decoded) return fail(decoded.error());
    c.skip_ws();
    ++c.i;  // ':'
    Value value = take_value(c);
    // A repeated key: the last one counts, as in a map.
    bool replaced = false;
    // Each key is compared against every kept member, so a repeated key keeps its first position
    // but takes the last value. For example, {"a":1,"b":2,"a":3} gives a=3 followed by b=2.
    for (auto& m : out)
      if (m.key == *decoded) {
        m.value = value;
        replaced = true;
      }
    if (!replaced) out.push_back(Member{std::move(*decoded), value});
  } while (another_item(c));
  return out;
}

// Follows the same walk as members, without keys. Elements keep their order and remain views into
// the array's text.
Result<std::vector<Value>> elements(Value array) {
  if (array.type != Type::Array) return fail("not an array");
  std::vector<Value> out;
  Cursor c{array.text, 1};
  c.skip_ws();
  if (c.peek() == ']') return out;
  do {
    out.push_back(take_value(c));
  } while (another_item(c));
  return out;
}

Result<std::string> decode_string(Value string) {
  if (string.type != Type::String) return fail("not a string");
  // Copies the text between the quotes and decodes escapes. Raw bytes are kept as they are,
  // whether or not they form valid UTF-8.
  const std::string_view s = string.text.substr(1, string.text.size() - 2);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    const char e = s[++i];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        std::uint32_t cp = hex4(s.substr(i + 1, 4));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // i sits on the fourth hex digit, so the second escape needs bytes i+1 through i+6
          // inside the text.
          if (i + 6 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') {
            const std::uint32_t low = hex4(s.substr(i + 3, 4));
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            } else {
              return fail("lone leading surrogate in hex escape");
            }
          } else {
            return fail("lone leading surrogate in hex escape");
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return fail("lone trailing surrogate in hex escape");
        }
        platform::text::append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default: out.push_back(e);  // " \ /
    }
  }
  return out;
}

// Returns the first match; after members there is at most one per key. The pointer refers into
// members, so it is valid only while that vector is.
const Value* find(const std::vector<Member>& members, std::string_view key) {
  for (const auto& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

namespace {

template <class T>
std::optional<T> whole(Value value) {
  // Only number text without a fraction or exponent is tried. from_chars must consume all of it
  // and the value must fit T, so "-1" is refused for uint64_t and 9223372036854775808 for int64_t.
  if (value.type != Type::Number || !is_integer_text(value.text)) return std::nullopt;
  T out{};
  const char* last = value.text.data() + value.text.size();
  auto [ptr, ec] = std::from_chars(value.text.data(), last, out);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::uint64_t> unsigned_integer(Value value) { return whole<std::uint64_t>(value); }
std::optional<std::int64_t> integer(Value value) { return whole<std::int64_t>(value); }

// Accepts any JSON number, but a value outside double's range, such as 1e400, makes from_chars
// fail and gives nullopt.
std::optional<double> number(Value value) {
  if (value.type != Type::Number) return std::nullopt;
  double out = 0;
  const char* last = value.text.data() + value.text.size();
  auto [ptr, ec] = std::from_chars(value.text.data(), last, out);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return out;
}

std::string describe(Value value) {
  // Builds the value part of error texts: integer `5`, floating point `1.5`, a quoted string, and
  // only the kind for arrays and objects. A string that cannot be decoded is shown as an empty
  // one.
  switch (value.type) {
    case Type::Null: return "null";
    case Type::Boolean: return "boolean `" + std::string(value.text) + "`";
    case Type::Number:
      return is_integer_text(value.text) ? "integer `" + std::string(value.text) + "`"
                                         : "floating point `" + std::string(value.text) + "`";
    case Type::String: {
      auto decoded = decode_string(value);
      return "string " + platform::text::debug_quote(decoded ? *decoded : std::string());
    }
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "value";
}

// Precondition: array is the view of a validated array; its type is not tested. Every element must
// be an integer from 0 to 255, and the first one that is not names the error.
Result<std::vector<std::uint8_t>> byte_array(Value array) {
  std::vector<std::uint8_t> out;
  const std::string_view s = array.text;
  // The values were checked when the body was parsed, so a flat array has one more element than commas.
  out.reserve(static_cast<std::size_t>(std::count(s.begin(), s.end(), ',')) + 1);
  std::size_t i = 1;
  auto ws = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  };
  ws();
  // An empty array gives no bytes.
  if (s[i] == ']') return out;
  for (;;) {
    ws();
    const char ch = s[i];
    if (ch >= '0' && ch <= '9') {
      // Fast path: up to three digits followed by a delimiter.
      unsigned v = 0;
      std::size_t j = i;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - i < 4) v = v * 10 + static_cast<unsigned>(s[j++] - '0');
      // A digit run at the very end of the text counts as delimited.
      const char next = j < s.size() ? s[j] : ']';
      if (next != '.' && next != 'e' && next != 'E' && !(next >= '0' && next <= '9')) {
        if (v > 255) return fail("invalid value: integer `" + std::string(s.substr(i, j - i)) + "`, expected u8");
        out.push_back(static_cast<std::uint8_t>(v));
        i = j;
      } else {
        // A fraction, exponent or longer number is read whole so it can be named. "1.5" gives the
        // invalid type error with floating point `1.5`, while "10000" gives the invalid value
        // error with integer `10000`.
        Cursor c{s, i};
        Value element = take_value(c);
        i = c.i;
        if (!is_integer_text(element.text)) return fail("invalid type: " + describe(element) + ", expected u8");
        return fail("invalid value: integer `" + std::string(element.text) + "`, expected u8");
      }
    } else {
      // For an element that does not start with a digit, "-1" counts as an integer out of range,
      // while true, strings, arrays and objects are of the wrong type.
      Cursor c{s, i};
      Value element = take_value(c);
      if (element.type == Type::Number && is_integer_text(element.text))
        return fail("invalid value: integer `" + std::string(element.text) + "`, expected u8");
      return fail("invalid type: " + describe(element) + ", expected u8");
    }
    ws();
    // After an element comes either a comma or, in validated text, the closing ']'.
    if (s[i] == ',') {
      ++i;
      continue;
    }
    break;
  }
  return out;
}

}  // namespace platform::json::scan
