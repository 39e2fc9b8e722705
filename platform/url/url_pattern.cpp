// URL Pattern: tokenizer, part-list parser, constructor-string parser, init processing, canonicalizers,
// regular-expression and pattern-string generation, and the matcher.
#include "platform/url/url_pattern.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <regex>

#include "platform/url/encode.hpp"
#include "platform/url/host.hpp"

namespace platform::url {

namespace detail {

// Internal failure; caught where a result leaves this file.
struct PatternError {
  // Message handed back to the caller: compile() returns it through fail(), while exec() on a
  // UrlPatternInit drops it and reports no match.
  std::string text;
};

// Every parse, canonicalize and compile failure in this file leaves through here; the public entry
// points catch PatternError and turn it into a failed Result or a nullopt.
[[noreturn]] void throw_error(std::string text) { throw PatternError{std::move(text)}; }

// ---------------------------------------------------------------------------------------------------------------
// Code points

struct CodePoint {
  char32_t value;
  // Bytes the code point takes in the UTF-8 input, 1 to 4; callers add it to the offset to step to
  // the next code point.
  std::size_t length;
};

// Decodes one UTF-8 sequence at byte i from its lead byte. Example: bytes C3 A9 give ((0xC3 &
// 0x1F) << 6) | (0xA9 & 0x3F) = 0xC0 | 0x29 = 0xE9, length 2. A lead byte from 0x80 to 0xBF, or a
// sequence cut short by the end of s, yields U+FFFD with length 1, so a scan still advances one
// byte. i must be below s.size().
CodePoint decode(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = s.size() - i;
  if (c < 0x80) return {c, 1};
  if (c >= 0xC0 && c < 0xE0 && n >= 2) return {static_cast<char32_t>(((c & 0x1F) << 6) | (b(i + 1) & 0x3F)), 2};
  if (c >= 0xE0 && c < 0xF0 && n >= 3) {
    return {static_cast<char32_t>(((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F)), 3};
  }
  if (c >= 0xF0 && n >= 4) {
    return {static_cast<char32_t>(((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
                                  (b(i + 3) & 0x3F)),
            4};
  }
  return {0xFFFD, 1};
}

// Identifier code points for group names. ASCII exactly; beyond ASCII an approximation of ID_Start/ID_Continue
// that refuses the punctuation, symbol, emoji and private-use blocks.
bool is_valid_name_code_point(char32_t c, bool first) {
  // ASCII: '$', '_' and letters may start a name; digits may only continue one, so ":1a" yields no
  // name token.
  if (c < 0x80) {
    if (c == '$' || c == '_' || is_ascii_alpha(static_cast<unsigned char>(c))) return true;
    return !first && is_ascii_digit(static_cast<unsigned char>(c));
  }
  // U+200C and U+200D may continue a name but never start one.
  if (c == 0x200C || c == 0x200D) return !first;
  if (c <= 0xBF) return c == 0xAA || c == 0xB5 || c == 0xBA || (!first && c == 0xB7);
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x206F) return !first && (c == 0x203F || c == 0x2040);
  if (c >= 0x2190 && c <= 0x2BFF) return false;
  if (c >= 0x3000 && c <= 0x3003) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;
  if (c >= 0xFE00 && c <= 0xFE0F) return !first;
  // This range also holds U+FFFD, which decode yields for bad bytes, so malformed UTF-8 ends a
  // name.
  if (c >= 0xFFF0 && c <= 0xFFFF) return false;
  if (c >= 0x1F000 && c <= 0x1FAFF) return false;
  // Anything not refused above, up to U+10FFFF, is accepted.
  return c <= 0x10FFFF;
}

// ---------------------------------------------------------------------------------------------------------------
// Tokenizer

enum class TokenType : std::uint8_t {
  open,
  close,
  regexp,
  name,
  chr,
  escaped_char,
  // '+' or '?'; '*' has its own type because it is also the full wildcard.
  other_modifier,
  asterisk,
  end,
  // Only the non-strict tokenizer, used by the constructor string parser, emits this instead of
  // throwing.
  invalid_char
};

struct Token {
  TokenType type;
  // Where the token starts; for an escaped char, a name or a regexp this is the '\', ':' or '(' in
  // front of the value.
  std::size_t index;  // byte offset in the input
  // A view into the tokenized input, which must outlive the tokens; empty for the end token.
  std::string_view value;
};

// Splits a pattern into tokens in one forward pass over UTF-8 code points. strict throws on the
// first bad construct; non-strict records it as an invalid_char token and keeps scanning. The
// result always ends with exactly one end token, whose index is input.size().
std::vector<Token> tokenize(std::string_view input, bool strict) {
  std::vector<Token> tokens;
  std::size_t index = 0;
  // add records the token at the current index and then moves index to next, so index is always
  // the start of the token being read.
  auto add = [&](TokenType type, std::size_t next, std::size_t value_start, std::size_t value_length) {
    tokens.push_back({type, index, input.substr(value_start, value_length)});
    index = next;
  };
  // The invalid_char token covers value_start..next; each caller passes as next the offset just
  // past the '\', ':' or '(' so scanning resumes right after it.
  auto error = [&](std::size_t next, std::size_t value_start) {
    if (strict) throw_error("invalid pattern at offset " + std::to_string(value_start));
    add(TokenType::invalid_char, next, value_start, next - value_start);
  };
  while (index < input.size()) {
    CodePoint cp = decode(input, index);
    std::size_t next = index + cp.length;
    char32_t c = cp.value;
    if (c == '*') {
      add(TokenType::asterisk, next, index, cp.length);
    } else if (c == '+' || c == '?') {
      add(TokenType::other_modifier, next, index, cp.length);
    } else if (c == '\\') {
      // A trailing backslash escapes nothing and is an error.
      if (next >= input.size()) {
        error(next, index);
        continue;
      }
      CodePoint escaped = decode(input, next);
      // The value is the escaped code point alone, without the backslash, while the token index
      // stays at the backslash.
      add(TokenType::escaped_char, next + escaped.length, next, escaped.length);
    } else if (c == '{') {
      add(TokenType::open, next, index, cp.length);
    } else if (c == '}') {
      add(TokenType::close, next, index, cp.length);
    } else if (c == ':') {
      // A name runs over valid name code points after ':'; pos == start marks the first one, which
      // has the stricter rules.
      std::size_t pos = next, start = next;
      while (pos < input.size()) {
        CodePoint n = decode(input, pos);
        if (!is_valid_name_code_point(n.value, pos == start)) break;
        pos += n.length;
      }
      // A ':' with no valid name after it is an error.
      if (pos <= start) {
        error(start, index);
        continue;
      }
      add(TokenType::name, pos, start, pos - start);
    } else if (c == '(') {
      // Scans a regexp group to its matching ')', counting nesting in depth; only ASCII is
      // allowed, after a backslash too.
      int depth = 1;
      std::size_t pos = next, start = next;
      bool failed = false;
      while (pos < input.size()) {
        CodePoint r = decode(input, pos);
        if (r.value >= 0x80) {
          error(start, index);
          failed = true;
          break;
        }
        // A group whose first character is '?' is refused.
        if (pos == start && r.value == '?') {
          error(start, index);
          failed = true;
          break;
        }
        // A backslash and the character after it are passed over together, so "\)" does not close
        // the group.
        if (r.value == '\\') {
          if (pos + 1 >= input.size()) {
            error(start, index);
            failed = true;
            break;
          }
          CodePoint e = decode(input, pos + 1);
          if (e.value >= 0x80) {
            error(start, index);
            failed = true;
            break;
          }
          pos += 1 + e.length;
          continue;
        }
        if (r.value == ')') {
          if (--depth == 0) {
            // pos steps past the closing ')', which the length computation below takes off again.
            pos += 1;
            break;
          }
        } else if (r.value == '(') {
          ++depth;
          if (pos + 1 >= input.size()) {
            error(start, index);
            failed = true;
            break;
          }
          if (input[pos + 1] != '?') {
            error(start, index);
            failed = true;
            break;
          }
        }
        pos += 1;
      }
      if (failed) continue;
      // The input ran out before the group closed.
      if (depth != 0) {
        error(start, index);
        continue;
      }
      // Bytes between the parens, without the closing ')'. Example: "(\d+)" at offset 0 gives
      // start 1, pos 5, length 5 - 1 - 1 = 3 and value "\d+".
      std::size_t length = pos - start - 1;
      // "()" is an error.
      if (length == 0) {
        error(start, index);
        continue;
      }
      add(TokenType::regexp, pos, start, length);
    } else {
      // Every other code point, including an unmatched ')', '/', '.', ':' inside no name and '#'.
      add(TokenType::chr, next, index, cp.length);
    }
  }
  // The end token sits at input.size() and carries no value.
  tokens.push_back({TokenType::end, index, {}});
  return tokens;
}

// ---------------------------------------------------------------------------------------------------------------
// Part list

enum class PartType : std::uint8_t { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier : std::uint8_t { none, optional, zero_or_more, one_or_more };

// One element of a part list. fixed_text parts use only value and modifier; the other types also
// carry a name and the prefix and suffix texts around the captured value. value holds a regexp
// only for PartType::regexp and stays empty for both wildcards.
struct Part {
  PartType type = PartType::fixed_text;
  Modifier modifier = Modifier::none;
  std::string value;
  std::string name;
  std::string prefix;
  std::string suffix;
};

// Per-component settings: delimiter is the byte a segment wildcard stops at, prefix the character
// a name or wildcard may take as its prefix without braces.
struct Options {
  std::string_view delimiter;  // "" for none
  std::string_view prefix;     // "" for none
};

constexpr Options default_options{"", ""};
// Hostname segments stop at '.', and no character becomes a prefix by itself.
constexpr Options hostname_options{".", ""};
// Pathname segments stop at '/', and a '/' right before a name or wildcard becomes that part's
// prefix.
constexpr Options pathname_options{"/", "/"};

using Encoder = std::function<std::string(std::string_view)>;

// Backslash-escapes each byte that is special in an ECMAScript regexp; it works per byte, so
// multi-byte UTF-8 passes through untouched.
std::string escape_regexp_string(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Backslash-escapes the bytes the pattern syntax gives a meaning to, so the text re-parses as
// fixed text.
std::string escape_pattern_string(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Example: delimiter "/" gives "[^\/]+?", one or more non-delimiter characters, as few as
// possible.
std::string segment_wildcard_regexp(const Options& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

// The text written after a group for its modifier; "" for none.
const char* modifier_string(Modifier m) {
  switch (m) {
    case Modifier::optional: return "?";
    case Modifier::zero_or_more: return "*";
    case Modifier::one_or_more: return "+";
    default: return "";
  }
}

// Turns the strict token stream of one component pattern into a part list. Text collects in
// pending_ until a name, regexp, wildcard or group needs its own part; flush_pending then encodes
// it as one fixed_text part. options_ and encode_ are references and must outlive the parser.
class PatternParser {
 public:
  PatternParser(std::string_view input, const Options& options, const Encoder& encode)
      : tokens_(tokenize(input, true)),
        options_(options),
        encode_(encode),
        segment_(segment_wildcard_regexp(options)) {}

  // Each turn of the loop consumes one construct. The end token is consumed last, which leaves
  // index_ at tokens_.size() and ends the loop; parts_ is moved out, so parse runs once per
  // parser.
  std::vector<Part> parse() {
    while (index_ < tokens_.size()) {
      // A character right before a name or regexp is taken first so it can become that part's
      // prefix.
      const Token* char_token = try_consume(TokenType::chr);
      const Token* name_token = try_consume(TokenType::name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? std::string(char_token->value) : std::string();
        // Only the option's prefix character stays as the part prefix; any other goes to the fixed
        // text. Example with pathname options: "/:id" gives a part with prefix "/", while "-:id"
        // gives fixed text "-" and a part with an empty prefix.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        flush_pending();
        const Token* modifier = try_consume_modifier();
        add_part(prefix, name_token, regexp_or_wildcard, "", modifier);
        continue;
      }
      // Plain text: a lone character or an escaped one, whose value has no backslash.
      const Token* fixed = char_token ? char_token : try_consume(TokenType::escaped_char);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      // A brace group: fixed text, an optional name, an optional regexp or '*', more text, then
      // '}' and an optional modifier.
      if (try_consume(TokenType::open)) {
        std::string prefix = consume_text();
        const Token* name = try_consume(TokenType::name);
        const Token* regexp = try_consume_regexp_or_wildcard(name);
        std::string suffix = consume_text();
        if (!try_consume(TokenType::close)) throw_error("pattern group is not closed");
        const Token* modifier = try_consume_modifier();
        add_part(prefix, name, regexp, suffix, modifier);
        continue;
      }
      // Anything else must be the end token, so a stray '}', or a modifier after plain text as in
      // "a?", throws here.
      flush_pending();
      if (!try_consume(TokenType::end)) throw_error("unexpected token in pattern");
    }
    return std::move(parts_);
  }

 private:
  // Consumes the current token only when it has the given type; the pointer into tokens_ stays
  // valid because tokens_ is not changed after construction.
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    const Token* t = try_consume(TokenType::other_modifier);
    return t ? t : try_consume(TokenType::asterisk);
  }
  // '*' counts as a wildcard only without a name; after a name it is left for
  // try_consume_modifier, so ":id*" is a name with the zero_or_more modifier.
  const Token* try_consume_regexp_or_wildcard(const Token* name) {
    const Token* t = try_consume(TokenType::regexp);
    if (!name && !t) t = try_consume(TokenType::asterisk);
    return t;
  }
  // Joins the values of consecutive char and escaped_char tokens.
  std::string consume_text() {
    std::string out;
    while (true) {
      const Token* t = try_consume(TokenType::chr);
      if (!t) t = try_consume(TokenType::escaped_char);
      if (!t) break;
      out += t->value;
    }
    return out;
  }
  // Encodes pending text with the component's canonicalizer, so fixed text is compared in the same
  // form the URL has.
  void flush_pending() {
    if (pending_.empty()) return;
    Part part;
    part.value = encode_(pending_);
    pending_.clear();
    parts_.push_back(std::move(part));
  }
  void add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                const std::string& suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::none;
    if (modifier_token) {
      // "?" is optional and "*" zero_or_more; any other modifier token is '+'.
      modifier = modifier_token->value == "?"   ? Modifier::optional
                 : modifier_token->value == "*" ? Modifier::zero_or_more
                                                : Modifier::one_or_more;
    }
    // "{abc}" with no modifier is plain text and joins the pending fixed text.
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::none) {
      pending_ += prefix;
      return;
    }
    flush_pending();
    // "{abc}?" becomes one fixed_text part with the modifier; "{}?" adds nothing.
    if (!name_token && !regexp_or_wildcard) {
      if (prefix.empty()) return;
      Part part;
      part.value = encode_(prefix);
      part.modifier = modifier;
      parts_.push_back(std::move(part));
      return;
    }
    // A bare name gets the segment wildcard, a '*' gets ".*", and a regexp token keeps its own
    // text.
    std::string regexp_value;
    if (!regexp_or_wildcard) {
      regexp_value = segment_;
    } else if (regexp_or_wildcard->type == TokenType::asterisk) {
      regexp_value = ".*";
    } else {
      regexp_value = regexp_or_wildcard->value;
    }
    Part part;
    part.type = PartType::regexp;
    // A written regexp equal to a default folds into the wildcard type, so "(.*)" becomes a
    // full_wildcard part just as '*' does.
    if (regexp_value == segment_) {
      part.type = PartType::segment_wildcard;
      regexp_value.clear();
    } else if (regexp_value == ".*") {
      part.type = PartType::full_wildcard;
      regexp_value.clear();
    }
    if (name_token) {
      part.name = name_token->value;
    } else {
      // Unnamed groups are numbered from 0 in order of appearance; a name cannot start with a
      // digit, so a number never clashes with a written name.
      part.name = std::to_string(next_numeric_name_++);
    }
    // Names must be unique within the component; a duplicate fails the compile.
    for (const Part& p : parts_) {
      if (p.type != PartType::fixed_text && p.name == part.name) throw_error("duplicate group name " + part.name);
    }
    part.value = std::move(regexp_value);
    part.modifier = modifier;
    // The prefix and suffix go through the encoder like fixed text.
    part.prefix = encode_(prefix);
    part.suffix = encode_(suffix);
    parts_.push_back(std::move(part));
  }

  std::vector<Token> tokens_;
  const Options& options_;
  const Encoder& encode_;
  std::string segment_;
  std::vector<Part> parts_;
  std::string pending_;
  std::size_t index_ = 0;
  int next_numeric_name_ = 0;
};

// Writes the anchored ECMAScript regexp for a part list. Every non-fixed part adds exactly one
// capturing group, so group i+1 belongs to names[i]. Example with pathname options: "/:id+" gives
// "^(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))$".
std::string generate_regexp(const std::vector<Part>& parts, const Options& options) {
  std::string r = "^";
  for (const Part& part : parts) {
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        r += escape_regexp_string(part.value);
      } else {
        r += "(?:" + escape_regexp_string(part.value) + ")" + modifier_string(part.modifier);
      }
      continue;
    }
    std::string value = part.type == PartType::segment_wildcard ? segment_wildcard_regexp(options)
                        : part.type == PartType::full_wildcard  ? std::string(".*")
                                                                : part.value;
    const char* mod = modifier_string(part.modifier);
    // single means the value appears at most once; with '*' or '+' the value repeats, with suffix
    // and prefix between iterations, inside one capture.
    bool single = part.modifier == Modifier::none || part.modifier == Modifier::optional;
    if (part.prefix.empty() && part.suffix.empty()) {
      // Without prefix or suffix a repeated value is captured whole, as "((?:v)+)".
      r += single ? "(" + value + ")" + mod : "((?:" + value + ")" + mod + ")";
      continue;
    }
    std::string p = escape_regexp_string(part.prefix), s = escape_regexp_string(part.suffix);
    if (single) {
      r += "(?:" + p + "(" + value + ")" + s + ")" + mod;
      continue;
    }
    r += "(?:" + p + "((?:" + value + ")(?:" + s + p + "(?:" + value + "))*)" + s + ")";
    // zero_or_more makes the whole prefix-value-suffix block optional; the repetition inside
    // covers further values.
    if (part.modifier == Modifier::zero_or_more) r += "?";
  }
  return r + "$";
}

// Writes a normalized pattern string from the part list, adding braces and escapes only where
// re-parsing would read the parts differently; previous and next are the neighbouring parts.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::string result;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        result += escape_pattern_string(part.value);
      } else {
        result += "{" + escape_pattern_string(part.value) + "}" + modifier_string(part.modifier);
      }
      continue;
    }
    // Names starting with a digit were numbered for unnamed groups and are not written.
    bool custom_name = !is_ascii_digit(static_cast<unsigned char>(part.name[0]));
    // A suffix, or a prefix other than the option's prefix character, can only be written inside
    // braces.
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A named segment wildcard followed directly by fixed text that starts with a name code point
    // would take that text into its name, and one followed by an unnamed group would take it as
    // its own regexp; both need braces. Example: ":a" then fixed "b" writes "{:a}b".
    if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard && part.modifier == Modifier::none &&
        next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::fixed_text) {
        needs_grouping = !next->value.empty() && is_valid_name_code_point(decode(next->value, 0).value, false);
      } else {
        needs_grouping = is_ascii_digit(static_cast<unsigned char>(next->name[0]));
      }
    }
    // When the fixed text before ends with the prefix character and this part has no prefix,
    // braces keep a re-parse from taking that character as its prefix. Example with pathname
    // options: fixed "/" then an unprefixed ":id" writes "/{:id}".
    if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::fixed_text &&
        !previous->value.empty() && !options.prefix.empty() && previous->value.back() == options.prefix[0]) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    // Only a regexp, an unnamed segment wildcard or a full wildcard writes a value; a named
    // segment wildcard is the name alone.
    if (part.type == PartType::regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::segment_wildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::full_wildcard) {
      // An unnamed full wildcard is written as "*" unless that '*' would read as a modifier on the
      // previous part, in which case "(.*)" is written.
      if (!custom_name && (!previous || previous->type == PartType::fixed_text ||
                           previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(.*)";
      }
    }
    // A suffix starting with a name code point would extend the name, so a backslash goes before
    // its first character.
    if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(decode(part.suffix, 0).value, false)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------------------------
// Matcher over the part list: the regular expression that generate_regexp writes, as a tree, matched with
// ECMAScript's backtracking order (lazy segment wildcards, greedy full wildcards and modifiers, and the rule that
// an optional iteration must not match the empty string) so that groups come out as a RegExp would give them.

struct Node {
  // literal compares text, segment is the lazy "[^d]+?", any the greedy ".*", seq runs its
  // children in order, group records a capture around its child, and repeat runs its child from
  // min to max times.
  enum Kind : std::uint8_t { literal, segment, any, seq, group, repeat } kind = literal;
  std::string text;               // literal
  // One byte; only the first byte of the option's delimiter is used.
  int delimiter = -1;             // segment: -1 for none
  std::vector<Node> children;     // seq; group and repeat have one child
  int capture = -1;               // group
  int first_capture = 0, capture_count = 0;  // captures inside (repeat resets them per iteration)
  std::size_t min = 0, max = 1;   // repeat
};

// The max of a repeat for '*' and '+'.
constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

// Byte offsets of one capture in the input; -1 in both means the group took no part in the match.
struct Span {
  std::ptrdiff_t begin = -1, end = -1;
};

// Backtracking matcher in continuation-passing style: match(n, pos, k) matches node n at pos and
// then calls run(k, ...) for the rest of the pattern, so true means the whole input matched. A
// false return goes back up the calls, each of which then tries its next alternative. Captures go
// into caps_, which the caller sizes to the number of groups.
class Matcher {
 public:
  Matcher(std::string_view in, Span* caps) : in_(in), caps_(caps) {}

  // What remains to match after the current node; the chain through up lives in the stack frames
  // of the calls that built it.
  struct Cont {
    enum Kind : std::uint8_t { seq, group_end, repeat_next } kind;
    const Node* node;
    std::size_t count;  // seq: next child; repeat: iterations done
    std::size_t start;  // group / repeat iteration start
    const Cont* up;
  };

  // Each group iteration nests a few calls; past this depth the test gives up and counts as no match, so that a
  // huge address cannot exhaust the stack.
  static constexpr int max_depth = 2000;

  bool match(const Node& n, std::size_t pos, const Cont* k) {
    if (depth_ >= max_depth) return false;
    // Depth counts nested match calls and undoes the count on every return path.
    Depth d(depth_);
    switch (n.kind) {
      case Node::literal:
        // substr stops at the end, so a literal running past the input compares short and fails;
        // an empty literal always matches.
        if (in_.substr(pos, n.text.size()) != n.text) return false;
        return run(k, pos + n.text.size());
      case Node::segment: {
        // [^d]+? : one code point, then one more at a time
        std::size_t p = pos;
        // Stops at the delimiter byte; with delimiter -1 no byte compares equal, so the segment
        // may run to the end.
        while (p < in_.size() && static_cast<unsigned char>(in_[p]) != n.delimiter) {
          p += decode(in_, p).length;
          // The rest is tried after each extra code point, so the shortest segment that lets the
          // rest match wins, as "+?" does; at least one code point is always taken.
          if (run(k, p)) return true;
        }
        return false;
      }
      case Node::any: {
        // .* : longest first, stepping back one code point at a time
        for (std::size_t p = in_.size();; --p) {
          // Positions inside a multi-byte sequence are skipped, so a capture never splits a code
          // point.
          if (p < in_.size() && (static_cast<unsigned char>(in_[p]) & 0xC0) == 0x80) continue;
          if (run(k, p)) return true;
          // Gives up after trying pos itself, the empty match.
          if (p == pos) return false;
        }
      }
      case Node::seq: {
        // A seq starts with its first child through a seq continuation; an empty seq goes straight
        // to k.
        Cont c{Cont::seq, &n, 0, 0, k};
        return run(&c, pos);
      }
      case Node::group: {
        // The group's start is kept in the continuation; the capture is set only once the child
        // has matched, in run.
        Cont c{Cont::group_end, &n, 0, pos, k};
        return match(n.children[0], pos, &c);
      }
      case Node::repeat: return repeat(n, 0, pos, k);
    }
    return false;
  }

 private:
  // Resumes after a node ended at pos. A null continuation means the pattern is done, which
  // succeeds only at the end of input, like the '$' anchor.
  bool run(const Cont* k, std::size_t pos) {
    if (!k) return pos == in_.size();
    switch (k->kind) {
      case Cont::seq: {
        if (k->count >= k->node->children.size()) return run(k->up, pos);
        // The new continuation points at the following child and keeps the same up, so the chain
        // does not grow per child.
        Cont c{Cont::seq, k->node, k->count + 1, 0, k->up};
        return match(k->node->children[k->count], pos, &c);
      }
      case Cont::group_end: {
        Span& cap = caps_[k->node->capture];
        Span old = cap;
        // The capture is set before the rest runs and put back if the rest fails, so an earlier
        // alternative sees the old value.
        cap = {static_cast<std::ptrdiff_t>(k->start), static_cast<std::ptrdiff_t>(pos)};
        if (run(k->up, pos)) return true;
        cap = old;
        return false;
      }
      case Cont::repeat_next: {
        // An iteration beyond the minimum that matched nothing fails.
        if (k->count > k->node->min && pos == k->start) return false;
        // Otherwise it tries one more iteration or leaves the repeat.
        return repeat(*k->node, k->count, pos, k->up);
      }
    }
    return false;
  }

  // Greedy: with count iterations done, it tries one more before leaving, and leaves only once min
  // is reached. Example for '?', min 0 and max 1: the child is tried first, then the empty case.
  bool repeat(const Node& n, std::size_t count, std::size_t pos, const Cont* k) {
    if (count < n.max) {
      // Each iteration starts with its groups unset; they come back if the iteration fails.
      std::array<Span, 8> small;
      std::vector<Span> large;
      Span* saved = small.data();
      std::size_t m = static_cast<std::size_t>(n.capture_count);
      if (m > small.size()) {
        large.resize(m);
        saved = large.data();
      }
      // The groups of this repeat are cleared before each iteration, as an ECMAScript quantifier
      // does, and put back if it fails; up to 8 are saved without a heap allocation.
      Span* first = caps_ + n.first_capture;
      std::copy(first, first + m, saved);
      std::fill(first, first + m, Span{});
      Cont c{Cont::repeat_next, &n, count + 1, pos, k};
      if (match(n.children[0], pos, &c)) return true;
      std::copy(saved, saved + m, first);
    }
    // Leaving the repeat continues with the rest of the pattern.
    if (count >= n.min) return run(k, pos);
    return false;
  }

  // Keeps depth_ balanced across every return.
  struct Depth {
    explicit Depth(int& d) : d_(d) { ++d_; }
    ~Depth() { --d_; }
    int& d_;
  };

  std::string_view in_;
  Span* caps_;
  int depth_ = 0;
};

// Capture slots: on the stack for the usual handful of groups.
class Captures {
 public:
  // Up to 8 slots use the inline array, more a heap vector of n; heap_ is declared before data_,
  // so it is built by the time data_ is set. Every slot starts unset at (-1, -1).
  explicit Captures(std::size_t n)
      : heap_(n > small_.size() ? n : 0), data_(n > small_.size() ? heap_.data() : small_.data()) {}
  Span* data() { return data_; }
  const Span& operator[](std::size_t i) const { return data_[i]; }

 private:
  std::array<Span, 8> small_{};
  std::vector<Span> heap_;
  Span* data_;
};

Node literal(std::string text) {
  Node n;
  n.kind = Node::literal;
  n.text = std::move(text);
  return n;
}

Node seq(std::vector<Node> children) {
  Node n;
  n.kind = Node::seq;
  n.children = std::move(children);
  return n;
}

// first_capture and capture_count name the capture slots cleared at each iteration.
Node repeat(Node child, std::size_t min, std::size_t max, int first_capture, int capture_count) {
  Node n;
  n.kind = Node::repeat;
  n.children.push_back(std::move(child));
  n.min = min;
  n.max = max;
  n.first_capture = first_capture;
  n.capture_count = capture_count;
  return n;
}

// Iteration bounds for a modifier; none gives exactly one.
std::pair<std::size_t, std::size_t> bounds(Modifier m) {
  switch (m) {
    case Modifier::optional: return {0, 1};
    case Modifier::zero_or_more: return {0, unbounded};
    case Modifier::one_or_more: return {1, unbounded};
    default: return {1, 1};
  }
}

// Builds the matcher tree that mirrors generate_regexp for a part list, with the same numbering:
// one capture per non-fixed part, in order. Only segment and full wildcards come here; parts with
// a written regexp are matched by std::regex instead.
Node build_tree(const std::vector<Part>& parts, const Options& options) {
  std::vector<Node> sequence;
  int capture = 0;
  for (const Part& part : parts) {
    auto [min, max] = bounds(part.modifier);
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        sequence.push_back(literal(part.value));
      } else {
        // A fixed text with a modifier repeats with no captures inside.
        sequence.push_back(repeat(literal(part.value), min, max, capture, 0));
      }
      continue;
    }
    Node value;
    if (part.type == PartType::segment_wildcard) {
      value.kind = Node::segment;
      // -1 when the options have no delimiter, so the segment may run to the end of input.
      value.delimiter = options.delimiter.empty() ? -1 : static_cast<unsigned char>(options.delimiter[0]);
    } else {
      value.kind = Node::any;
    }
    Node group;
    group.kind = Node::group;
    group.capture = capture;
    bool single = part.modifier == Modifier::none || part.modifier == Modifier::optional;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (single) {
        group.children.push_back(std::move(value));
        // "(v)?": the repeat clears this part's capture before trying it.
        sequence.push_back(part.modifier == Modifier::none ? std::move(group)
                                                           : repeat(std::move(group), 0, 1, capture, 1));
      } else {
        // "((?:v)+)" or "((?:v)*)": the repeat sits inside the group so the capture covers every
        // iteration; it has no groups of its own to clear.
        group.children.push_back(repeat(std::move(value), min, unbounded, capture + 1, 0));
        sequence.push_back(std::move(group));
      }
    } else if (single) {
      group.children.push_back(std::move(value));
      // "(?:p(v)s)", made optional by a repeat for '?'.
      Node body = seq({literal(part.prefix), std::move(group), literal(part.suffix)});
      sequence.push_back(part.modifier == Modifier::none ? std::move(body) : repeat(std::move(body), 0, 1, capture, 1));
    } else {
      // "(?:p((?:v)(?:sp(?:v))*)s)": the first value, then any number of suffix-prefix-value runs,
      // all inside one capture; value is copied into both places.
      Node again = seq({literal(part.suffix + part.prefix), value});
      group.children.push_back(seq({value, repeat(std::move(again), 0, unbounded, capture + 1, 0)}));
      Node body = seq({literal(part.prefix), std::move(group), literal(part.suffix)});
      // zero_or_more makes the whole block optional, one_or_more keeps it required.
      sequence.push_back(part.modifier == Modifier::zero_or_more ? repeat(std::move(body), 0, 1, capture, 1)
                                                                 : std::move(body));
    }
    ++capture;
  }
  return seq(std::move(sequence));
}

// ---------------------------------------------------------------------------------------------------------------
// Compiled component

struct CompiledComponent {
  // exact: one fixed text (or none); any: "*"; prefix_any: a fixed prefix and a full wildcard, as "/*" and "/**"
  // are (test() needs no matching for it; exec() still walks the tree for the groups).
  enum class Kind : std::uint8_t { exact, any, prefix_any, tree, regex } kind = Kind::exact;
  bool allow_empty = false;  // prefix_any: "" matches too
  // Longest input the std::regex path looks at; longer input counts as no match in both test and
  // exec.
  static constexpr std::size_t max_regex_input = 4096;
  std::string pattern_string;
  // Built for every component; regex is compiled from it only for the regex kind.
  std::string regexp_string;
  std::string exact;  // Kind::exact; the prefix of Kind::prefix_any
  // Group names in part order; name i is capture slot i of the tree and group i+1 of the regex.
  std::vector<std::string> names;
  Node tree;
  std::optional<std::regex> regex;
  // True when any part has a written regexp; such a component is always matched with std::regex.
  bool has_regexp_groups = false;

  // Match without groups; the exact, any and prefix_any kinds need no matcher at all.
  bool test(std::string_view input) const {
    switch (kind) {
      // A component with no parts has an empty exact, so only an empty input matches it.
      case Kind::exact: return input == exact;
      case Kind::any: return true;
      case Kind::prefix_any: return (allow_empty && input.empty()) || input.starts_with(exact);
      case Kind::tree: {
        // The matcher still needs capture slots, since group_end writes them.
        Captures caps(names.size());
        Matcher m(input, caps.data());
        return m.match(tree, 0, nullptr);
      }
      case Kind::regex:
        // std::regex recurses per character; an over-long input counts as no match rather than risk the stack.
        if (input.size() > max_regex_input) return false;
        return std::regex_match(input.begin(), input.end(), *regex);
    }
    return false;
  }

  // Match with groups: each name gets its captured text, or nullopt when its group took no part.
  std::optional<ComponentMatch> exec(std::string_view input) const {
    ComponentMatch out;
    out.input = input;
    switch (kind) {
      case Kind::exact:
        if (input != exact) return std::nullopt;
        return out;
      // any has exactly one part, the wildcard, so names has one entry and it captures the whole
      // input.
      case Kind::any: out.groups.emplace_back(names[0], std::string(input)); return out;
      case Kind::prefix_any:
      // prefix_any walks the tree here so its groups come out as the regexp would give them.
      case Kind::tree: {
        Captures caps(names.size());
        Matcher m(input, caps.data());
        if (!m.match(tree, 0, nullptr)) return std::nullopt;
        for (std::size_t i = 0; i < names.size(); ++i) {
          std::optional<std::string> value;
          if (caps[i].begin >= 0) {
            value = std::string(input.substr(static_cast<std::size_t>(caps[i].begin),
                                             static_cast<std::size_t>(caps[i].end - caps[i].begin)));
          }
          out.groups.emplace_back(names[i], std::move(value));
        }
        return out;
      }
      case Kind::regex: {
        if (input.size() > max_regex_input) return std::nullopt;
        std::match_results<std::string_view::const_iterator> m;
        if (!std::regex_match(input.begin(), input.end(), m, *regex)) return std::nullopt;
        for (std::size_t i = 0; i < names.size(); ++i) {
          std::optional<std::string> value;
          // Group 0 is the whole match; the parts' groups start at 1.
          if (m[i + 1].matched) value = m[i + 1].str();
          out.groups.emplace_back(names[i], std::move(value));
        }
        return out;
      }
    }
    return std::nullopt;
  }
};

// Parses one component pattern and chooses how to match it: std::regex when any part has a written
// regexp, otherwise the cheapest kind the part list allows, otherwise the tree. A regexp that
// std::regex refuses fails the whole compile.
CompiledComponent compile_component(std::string_view input, const Encoder& encode, const Options& options) {
  std::vector<Part> parts = PatternParser(input, options, encode).parse();
  CompiledComponent c;
  c.regexp_string = generate_regexp(parts, options);
  c.pattern_string = generate_pattern_string(parts, options);
  for (const Part& p : parts) {
    if (p.type != PartType::fixed_text) c.names.push_back(p.name);
    if (p.type == PartType::regexp) c.has_regexp_groups = true;
  }
  if (c.has_regexp_groups) {
    try {
      c.regex.emplace(c.regexp_string, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      throw_error("invalid regular expression in pattern");
    }
    c.kind = CompiledComponent::Kind::regex;
  } else if (parts.empty()) {
    c.kind = CompiledComponent::Kind::exact;
  } else if (parts.size() == 1 && parts[0].type == PartType::fixed_text && parts[0].modifier == Modifier::none) {
    c.kind = CompiledComponent::Kind::exact;
    c.exact = parts[0].value;
  } else if (parts.size() == 1 && parts[0].type == PartType::full_wildcard && parts[0].modifier == Modifier::none &&
             parts[0].prefix.empty() && parts[0].suffix.empty()) {
    // '*' alone matches anything.
    c.kind = CompiledComponent::Kind::any;
  } else {
    c.kind = CompiledComponent::Kind::tree;
    c.tree = build_tree(parts, options);
    const Part& p = parts[0];
    if (parts.size() == 1 && p.type == PartType::full_wildcard && p.suffix.empty() && !p.prefix.empty()) {
      // "(?:P(.*))" and, with '?' or '*', "" as well; "+" repeats ".*" after P, which adds nothing.
      c.kind = CompiledComponent::Kind::prefix_any;
      c.exact = p.prefix;
      c.allow_empty = p.modifier == Modifier::optional || p.modifier == Modifier::zero_or_more;
    }
  }
  return c;
}

// Every compiled component plus the order in which test() checks them.
struct CompiledPattern {
  std::array<CompiledComponent, component_count> components;
  // The components test() has to look at, cheapest first; "*" components are left out.
  std::array<std::uint8_t, component_count> checks{};
  // Number of valid entries in checks.
  std::size_t check_count = 0;
};

// True when the protocol pattern matches at least one special scheme name; this picks the pathname
// rules when compiling and the authority rules in the constructor string parser.
bool matches_special_scheme(const CompiledComponent& protocol) {
  for (std::string_view s : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (protocol.test(s)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------------------
// Canonicalizers (the encoding callbacks)

std::string strip_tabs_and_newlines(std::string_view v) {
  // Drops tab, LF and CR bytes, as the URL parser does.
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// Percent-encodes value with the given set after stripping tabs and newlines.
std::string encode_with(std::string_view value, EncodeSet set) {
  std::string out;
  append_percent_encoded(out, strip_tabs_and_newlines(value), set);
  return out;
}

// Checks a scheme by parsing value + "://dummy.test" and returns the parsed scheme, which the Url
// keeps in lower case; text the URL parser refuses as a scheme fails, and "" stays "".
std::string canonicalize_protocol(std::string_view value) {
  if (value.empty()) return {};
  auto url = parse(std::string(value) + "://dummy.test");
  if (!url) throw_error("invalid protocol in pattern");
  return std::string(url->scheme());
}

// Passwords use this canonicalizer as well.
std::string canonicalize_username(std::string_view value) { return encode_with(value, userinfo_set); }

// A hostname pattern counts as IPv6 when it begins with '[', or with "{[" or "\[".
bool is_ipv6_pattern(std::string_view v) {
  if (v.size() < 2) return false;
  return v[0] == '[' || ((v[0] == '{' || v[0] == '\\') && v[1] == '[');
}

// Lower-cases an IPv6 pattern; any byte other than a hex digit, '[', ']' or ':' fails.
std::string canonicalize_ipv6_hostname(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (!is_ascii_hex(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':') {
      throw_error("invalid IPv6 hostname in pattern");
    }
    out.push_back(to_lower(c));
  }
  return out;
}

// The host setter of a special URL: the host ends at '/', '?', '#' or '\'; a ':' outside brackets fails.
std::string canonicalize_hostname(std::string_view value) {
  if (value.empty()) return {};
  std::string v = strip_tabs_and_newlines(value);
  std::string buffer;
  bool brackets = false;
  for (char c : v) {
    if (c == ':' && !brackets) throw_error("invalid hostname in pattern");
    // The host ends at the first of these, and the rest is dropped.
    if (c == '/' || c == '?' || c == '#' || c == '\\') break;
    if (c == '[') brackets = true;
    if (c == ']') brackets = false;
    buffer.push_back(c);
  }
  // Nothing before the terminator, as in "/x", fails.
  if (buffer.empty()) throw_error("invalid hostname in pattern");
  // A '%' that is no escape is kept: the URL Pattern conformance data expects "bad%hostname" to pass.
  std::string probe;
  // probe replaces each '%' that does not start a two-hex-digit escape with 'x', so the host
  // parser checks everything else. Example: "bad%hostname" is probed as "badxhostname".
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    bool escape = buffer[i] == '%' && i + 2 < buffer.size() &&
                  is_ascii_hex(static_cast<unsigned char>(buffer[i + 1])) &&
                  is_ascii_hex(static_cast<unsigned char>(buffer[i + 2]));
    if (buffer[i] == '%' && !escape) {
      probe += "x";
    } else {
      probe.push_back(buffer[i]);
    }
  }
  auto host = host_parse(probe, false);
  if (!host) throw_error("invalid hostname in pattern");
  // With no lone '%' the probe equals the input and its parse is the result.
  if (probe == buffer) return std::move(host->text);
  // Otherwise the original text is parsed again, with true as the second argument, and that text
  // is returned.
  auto literal_percent = host_parse(buffer, true);
  if (!literal_percent) throw_error("invalid hostname in pattern");
  return std::move(literal_percent->text);
}

// Takes only the leading ASCII digits, so "8080/x" gives "8080"; text with no leading digit fails.
// The protocol's default port gives "", matching how a Url stores it.
std::string canonicalize_port(std::string_view value, std::string_view protocol) {
  if (value.empty()) return {};
  std::string v = strip_tabs_and_newlines(value);
  std::size_t digits = 0;
  while (digits < v.size() && is_ascii_digit(static_cast<unsigned char>(v[digits]))) ++digits;
  if (digits == 0) throw_error("invalid port in pattern");
  std::uint32_t port = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    port = port * 10 + static_cast<std::uint32_t>(v[i] - '0');
    // Checked after each digit, which also keeps port far from uint32 overflow; "65536" fails.
    if (port > 65535) throw_error("invalid port in pattern");
  }
  auto def = default_port(protocol);
  if (def && *def == port) return {};
  return std::to_string(port);
}

std::string canonicalize_pathname(std::string_view value) {
  if (value.empty()) return {};
  std::string v = strip_tabs_and_newlines(value);
  bool leading_slash = v[0] == '/';
  std::string modified = leading_slash ? "" : "/-";
  for (char c : v) {
    // '?' and '#' belong to the path here, as in the path state with a state override.
    if (c == '?' || c == '#' || static_cast<unsigned char>(c) <= 0x20) {
      // These would end the path or be trimmed by the URL parser, so they are percent-encoded
      // first.
      append_encoded(modified, static_cast<unsigned char>(c));
    } else {
      modified.push_back(c);
    }
  }
  auto url = parse("a://" + modified);
  if (!url) throw_error("invalid pathname in pattern");
  std::string result(url->pathname());
  return leading_slash ? result : result.substr(2);
}

// Path of a URL without a special scheme: cut at the first '?' or '#', then C0 controls are
// percent-encoded; when neither is found the whole value is kept.
std::string canonicalize_opaque_pathname(std::string_view value) {
  std::string v = strip_tabs_and_newlines(value);
  std::size_t end = v.find_first_of("?#");
  std::string out;
  append_percent_encoded(out, std::string_view(v).substr(0, end), c0_control);
  return out;
}

std::string canonicalize_search(std::string_view value) { return encode_with(value, query_set); }
std::string canonicalize_hash(std::string_view value) { return encode_with(value, fragment_set); }

// ---------------------------------------------------------------------------------------------------------------
// Constructor string parser

class ConstructorStringParser {
 public:
  explicit ConstructorStringParser(std::string_view input) : input_(input), tokens_(tokenize(input, false)) {}

  UrlPatternInit parse() {
    while (index_ < tokens_.size()) {
      // Each step moves one token on unless change_state or rewind set increment_ to 0.
      increment_ = 1;
      if (tokens_[index_].type == TokenType::end) {
        // No ':' came up, so the string has no protocol; it is read again from the start as a
        // hash, search or pathname.
        if (state_ == State::init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else {
            change_state(State::pathname, 0);
          }
          index_ += increment_;
          continue;
        }
        // An authority with no '@', '/', '?' or '#' after it is all hostname, and it is read again
        // as one.
        if (state_ == State::authority) {
          rewind();
          state_ = State::hostname;
          index_ += increment_;
          continue;
        }
        // Stores the component in progress and stops.
        change_state(State::done, 0);
        break;
      }
      // Tokens inside braces never end a component: group_depth_ counts open braces, and the '}'
      // that closes one goes on to the state like any token.
      if (tokens_[index_].type == TokenType::open) {
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::close) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      switch (state_) {
        case State::init:
          // A ':' outside a group means the string starts with a protocol, so it is read again
          // from the start in the protocol state.
          if (is_char(index_, ":")) {
            rewind();
            state_ = State::protocol;
          }
          break;
        case State::protocol:
          if (is_char(index_, ":")) {
            // Whether the protocol pattern can match a special scheme decides below whether an
            // authority follows without "//", and later the default pathname.
            compute_protocol_matches_special_scheme();
            State next = State::pathname;
            std::size_t skip = 1;
            // "://" skips the ':' and both slashes; a special protocol goes to the authority even
            // without them, and any other goes straight to the pathname. Example: "https:host"
            // reads "host" as the hostname.
            if (is_char(index_ + 1, "/") && is_char(index_ + 2, "/")) {
              next = State::authority;
              skip = 3;
            } else if (protocol_special_) {
              next = State::authority;
            }
            change_state(next, skip);
          }
          break;
        case State::authority:
          // An '@' means the authority has userinfo, so it is read again from its start as the
          // username.
          if (is_char(index_, "@")) {
            rewind();
            state_ = State::username;
          } else if (is_char(index_, "/") || is_search_prefix() || is_hash_prefix()) {
            rewind();
            state_ = State::hostname;
          }
          break;
        case State::username:
          if (is_char(index_, ":")) {
            change_state(State::password, 1);
          } else if (is_char(index_, "@")) {
            change_state(State::hostname, 1);
          }
          break;
        case State::password:
          if (is_char(index_, "@")) change_state(State::hostname, 1);
          break;
        case State::hostname:
          // The brackets of an IPv6 literal are counted so a ':' inside them is not taken as the
          // port separator.
          if (is_char(index_, "[")) {
            ++ipv6_depth_;
          } else if (is_char(index_, "]")) {
            --ipv6_depth_;
          } else if (is_char(index_, ":") && ipv6_depth_ == 0) {
            change_state(State::port, 1);
          } else if (is_char(index_, "/")) {
            // skip 0 keeps the '/' as the first character of the pathname.
            change_state(State::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::port:
          if (is_char(index_, "/")) {
            change_state(State::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::pathname:
          if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::search:
          if (is_hash_prefix()) change_state(State::hash, 1);
          break;
        case State::hash:
        case State::done: break;
      }
      index_ += increment_;
    }
    // A string that gives a hostname but no port gets an empty port, which matches only a URL
    // whose port is absent or the default.
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  enum class State : std::uint8_t {
    init,
    protocol,
    authority,
    username,
    password,
    hostname,
    port,
    pathname,
    search,
    hash,
    done
  };

  // An index past the end reads as the end token.
  const Token& safe_token(std::size_t i) const { return i < tokens_.size() ? tokens_[i] : tokens_.back(); }
  bool is_char(std::size_t i, std::string_view value) const {
    const Token& t = safe_token(i);
    // A char-like token with exactly this text; a name or regexp token never counts.
    if (t.value != value) return false;
    return t.type == TokenType::chr || t.type == TokenType::escaped_char || t.type == TokenType::invalid_char;
  }
  // A '?' is a search delimiter when it is a plain character, or when it was tokenized as a
  // modifier but has nothing to modify: at the start, or after anything other than a name, regexp,
  // '}' or '*'. Example: "/x?q" starts the search at '?', while "/:x?" keeps '?' as the modifier.
  bool is_search_prefix() const {
    if (is_char(index_, "?")) return true;
    if (tokens_[index_].value != "?") return false;
    if (index_ == 0) return true;
    TokenType previous = safe_token(index_ - 1).type;
    return !(previous == TokenType::name || previous == TokenType::regexp || previous == TokenType::close ||
             previous == TokenType::asterisk);
  }
  bool is_hash_prefix() const { return is_char(index_, "#"); }
  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  // Text from the first token of the component up to the current token, by byte offsets; the
  // current token itself is left out.
  std::string component_string() const {
    std::size_t begin = safe_token(component_start_).index;
    std::size_t end = tokens_[index_].index;
    return std::string(input_.substr(begin, end - begin));
  }
  // Callers never pass init, authority or done.
  std::optional<std::string>& field(State s) {
    switch (s) {
      case State::protocol: return result_.protocol;
      case State::username: return result_.username;
      case State::password: return result_.password;
      case State::hostname: return result_.hostname;
      case State::port: return result_.port;
      case State::pathname: return result_.pathname;
      case State::search: return result_.search;
      default: return result_.hash;
    }
  }
  // Leaves the current state: stores its text unless it has no field, fills in components the
  // string passed over, moves past skip tokens and starts the next component there.
  void change_state(State next, std::size_t skip) {
    if (state_ != State::init && state_ != State::authority && state_ != State::done)
      field(state_) = component_string();
    if (state_ != State::init && next != State::done) {
      bool before_host = state_ == State::protocol || state_ == State::authority || state_ == State::username ||
                         state_ == State::password;
      bool before_path = before_host || state_ == State::hostname || state_ == State::port;
      // Jumping from before the host to port, pathname, search or hash means the host was left
      // out; it becomes "" so only an empty host matches, not any host.
      if (before_host &&
          (next == State::port || next == State::pathname || next == State::search || next == State::hash) &&
          !result_.hostname) {
        result_.hostname = "";
      }
      // Reaching search or hash before any pathname gives "/" for a special protocol and ""
      // otherwise.
      if (before_path && (next == State::search || next == State::hash) && !result_.pathname) {
        result_.pathname = protocol_special_ ? "/" : "";
      }
      // Reaching the hash without a search gives an empty search.
      if ((before_path || state_ == State::pathname) && next == State::hash && !result_.search) result_.search = "";
    }
    state_ = next;
    index_ += skip;
    // increment_ 0 keeps the main loop from stepping past the new component's first token.
    component_start_ = index_;
    increment_ = 0;
  }
  void compute_protocol_matches_special_scheme() {
    // The protocol text is compiled as a protocol pattern, so "http{s}?" counts as special too; a
    // bad protocol throws here.
    CompiledComponent protocol = compile_component(component_string(), canonicalize_protocol, default_options);
    protocol_special_ = matches_special_scheme(protocol);
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0, index_ = 0, increment_ = 1;
  int group_depth_ = 0, ipv6_depth_ = 0;
  bool protocol_special_ = false;
  State state_ = State::init;
};

// ---------------------------------------------------------------------------------------------------------------
// Processing a URLPatternInit

enum class InitType : std::uint8_t { pattern, url };

// Base URL components enter a pattern as literal text, so their pattern syntax characters are
// escaped; for URL input they pass as they are.
std::string process_base(std::string_view value, InitType type) {
  return type == InitType::pattern ? escape_pattern_string(value) : std::string(value);
}

// For patterns, "\/" and "{/" also start an absolute path.
bool is_absolute_pathname(std::string_view v, InitType type) {
  if (v.empty()) return false;
  if (v[0] == '/') return true;
  if (type == InitType::url) return false;
  if (v.size() < 2) return false;
  return (v[0] == '\\' || v[0] == '{') && v[1] == '/';
}

// Builds a processed UrlPatternInit: base URL components fill the components left out, and given
// components are taken as written (pattern) or canonicalized (url). defaults_empty starts every
// component at "" instead of absent.
UrlPatternInit process_init(const UrlPatternInit& init, InitType type, bool defaults_empty) {
  UrlPatternInit result;
  if (defaults_empty) {
    for (std::size_t i = 0; i < component_count; ++i) result[static_cast<Component>(i)] = "";
  }
  std::optional<Url> base;
  if (init.base_url) {
    auto parsed = parse(*init.base_url);
    if (!parsed) throw_error("invalid base URL");
    base = std::move(*parsed);
    // A base component is inherited only when none of the components before it was given: giving
    // the hostname stops the port, pathname, search and hash from coming from the base, while the
    // protocol still comes from it.
    bool p = init.protocol.has_value(), h = init.hostname.has_value(), o = init.port.has_value(),
         u = init.username.has_value(), w = init.password.has_value(), a = init.pathname.has_value(),
         s = init.search.has_value();
    if (!p) result.protocol = process_base(base->scheme(), type);
    // Patterns never take username or password from the base, so these stay absent and become "*"
    // when compiled.
    if (type != InitType::pattern && !p && !h && !o && !u) result.username = process_base(base->username(), type);
    if (type != InitType::pattern && !p && !h && !o && !u && !w) {
      result.password = process_base(base->password(), type);
    }
    if (!p && !h) result.hostname = process_base(base->host(), type);
    // port_text needs no escaping, since it holds only digits or nothing.
    if (!p && !h && !o) result.port = std::string(base->port_text());
    if (!p && !h && !o && !a) result.pathname = process_base(base->pathname(), type);
    if (!p && !h && !o && !a && !s) result.search = process_base(base->query().value_or(""), type);
    if (!p && !h && !o && !a && !s && !init.hash) result.hash = process_base(base->fragment().value_or(""), type);
  }
  bool pattern = type == InitType::pattern;
  if (init.protocol) {
    std::string_view v = *init.protocol;
    // A trailing ':' on the protocol, a leading '?' on the search and a leading '#' on the hash
    // are dropped.
    if (!v.empty() && v.back() == ':') v.remove_suffix(1);
    result.protocol = pattern ? std::string(v) : canonicalize_protocol(v);
  }
  if (init.username) result.username = pattern ? *init.username : canonicalize_username(*init.username);
  // Passwords use the username encode set.
  if (init.password) result.password = pattern ? *init.password : canonicalize_username(*init.password);
  if (init.hostname) result.hostname = pattern ? *init.hostname : canonicalize_hostname(*init.hostname);
  // The port is canonicalized against the protocol already chosen, so a default port turns into
  // "".
  if (init.port) result.port = pattern ? *init.port : canonicalize_port(*init.port, result.protocol.value_or(""));
  if (init.pathname) {
    std::string path = *init.pathname;
    // A relative pathname is resolved against the base path up to and including its last '/'.
    // Example: base path "/a/b" and pathname "c" give "/a/c".
    if (base && !base->has_opaque_path() && !is_absolute_pathname(path, type)) {
      std::string base_path = process_base(base->pathname(), type);
      std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) path = base_path.substr(0, slash + 1) + path;
    }
    if (!pattern) {
      const std::string protocol = result.protocol.value_or("");
      // An empty or special protocol gets the hierarchical path rules, any other the opaque path
      // rules.
      path = protocol.empty() || is_special_scheme(protocol) ? canonicalize_pathname(path)
                                                             : canonicalize_opaque_pathname(path);
    }
    result.pathname = std::move(path);
  }
  if (init.search) {
    std::string_view v = *init.search;
    if (!v.empty() && v[0] == '?') v.remove_prefix(1);
    result.search = pattern ? std::string(v) : canonicalize_search(v);
  }
  if (init.hash) {
    std::string_view v = *init.hash;
    if (!v.empty() && v[0] == '#') v.remove_prefix(1);
    result.hash = pattern ? std::string(v) : canonicalize_hash(v);
  }
  return result;
}

}  // namespace detail

using namespace detail;

// Maps a Component to its field; any value past search maps to hash.
std::optional<std::string>& UrlPatternInit::operator[](Component c) {
  switch (c) {
    case Component::protocol: return protocol;
    case Component::username: return username;
    case Component::password: return password;
    case Component::hostname: return hostname;
    case Component::port: return port;
    case Component::pathname: return pathname;
    case Component::search: return search;
    default: return hash;
  }
}

// Shares the mapping with the non-const overload.
const std::optional<std::string>& UrlPatternInit::operator[](Component c) const {
  return const_cast<UrlPatternInit&>(*this)[c];
}

// Compiles a constructor string: splits it into components, then compiles those against base_url;
// without a base the string must give a protocol.
Result<UrlPattern> UrlPattern::compile(std::string_view pattern, std::optional<std::string_view> base_url,
                                       CompileOptions options) {
  UrlPatternInit init;
  try {
    init = ConstructorStringParser(pattern).parse();
  } catch (const PatternError& e) {
    return fail(e.text);
  }
  if (!base_url && !init.protocol) return fail("a relative pattern needs a base URL");
  if (base_url) init.base_url = std::string(*base_url);
  return compile(init, options);
}

Result<UrlPattern> UrlPattern::compile(UrlPatternInit init, CompileOptions options) {
  try {
    // With this option a missing or empty search or hash, and a missing or empty path or one of
    // just "/", become "*".
    if (options.wildcard_empty_search_hash_path) {
      if (!init.search || init.search->empty()) init.search = "*";
      if (!init.hash || init.hash->empty()) init.hash = "*";
      if (!init.pathname || init.pathname->empty() || *init.pathname == "/") init.pathname = "*";
    }
    UrlPatternInit processed = process_init(init, InitType::pattern, false);
    for (std::size_t i = 0; i < component_count; ++i) {
      auto& v = processed[static_cast<Component>(i)];
      // Components neither given nor inherited match anything.
      if (!v) v = "*";
    }
    // A port pattern spelled as the special protocol's default port is cleared, since a Url holds
    // such a port as empty; the protocol pattern must be exactly the scheme name.
    if (is_special_scheme(*processed.protocol)) {
      auto def = default_port(*processed.protocol);
      if (def && *processed.port == std::to_string(*def)) processed.port = "";
    }
    std::array<CompiledComponent, component_count> c;
    auto at = [&](Component k) -> CompiledComponent& { return c[static_cast<std::size_t>(k)]; };
    at(Component::protocol) = compile_component(*processed.protocol, canonicalize_protocol, default_options);
    at(Component::username) = compile_component(*processed.username, canonicalize_username, default_options);
    at(Component::password) = compile_component(*processed.password, canonicalize_username, default_options);
    // Bracketed hostnames use the IPv6 canonicalizer, all others the host parser.
    if (is_ipv6_pattern(*processed.hostname)) {
      at(Component::hostname) = compile_component(*processed.hostname, canonicalize_ipv6_hostname, hostname_options);
    } else {
      at(Component::hostname) = compile_component(*processed.hostname, canonicalize_hostname, hostname_options);
    }
    at(Component::port) = compile_component(
        *processed.port, [](std::string_view v) { return canonicalize_port(v, ""); }, default_options);
    // Paths follow the '/' rules when the protocol pattern could match any special scheme.
    if (matches_special_scheme(at(Component::protocol))) {
      at(Component::pathname) = compile_component(*processed.pathname, canonicalize_pathname, pathname_options);
    } else {
      at(Component::pathname) = compile_component(*processed.pathname, canonicalize_opaque_pathname, default_options);
    }
    at(Component::search) = compile_component(*processed.search, canonicalize_search, default_options);
    at(Component::hash) = compile_component(*processed.hash, canonicalize_hash, default_options);
    auto compiled = std::make_shared<CompiledPattern>();
    compiled->components = std::move(c);
    // Hostname and protocol are checked first; "*" components are left out since they match
    // everything.
    for (Component k : {Component::hostname, Component::protocol, Component::port, Component::pathname,
                        Component::username, Component::password, Component::search, Component::hash}) {
      if (compiled->components[static_cast<std::size_t>(k)].kind == CompiledComponent::Kind::any) continue;
      compiled->checks[compiled->check_count++] = static_cast<std::uint8_t>(k);
    }
    UrlPattern pattern;
    pattern.compiled_ = std::move(compiled);
    return pattern;
  } catch (const PatternError& e) {
    return fail(e.text);
  }
}

// The Url's components in Component order, protocol through hash; a null query or fragment reads
// as "".
std::array<std::string_view, component_count> pattern_inputs(const Url& url) {
  return {url.scheme(),    url.username(), url.password(),           url.host(),
          url.port_text(), url.pathname(), url.query().value_or(""), url.fragment().value_or("")};
}

// Checks only the listed components and stops at the first that fails.
bool UrlPattern::matches(const Values& values) const {
  const CompiledPattern& p = *compiled_;
  for (std::size_t i = 0; i < p.check_count; ++i) {
    if (!p.components[p.checks[i]].test(values[p.checks[i]])) return false;
  }
  return true;
}

// Runs exec on every component, "*" ones included, since each gives its groups; one failing
// component gives nullopt.
std::optional<UrlPatternResult> UrlPattern::match_with_groups(const Values& values) const {
  UrlPatternResult result;
  for (std::size_t i = 0; i < component_count; ++i) {
    auto m = compiled_->components[i].exec(values[i]);
    if (!m) return std::nullopt;
    result.components[i] = std::move(*m);
  }
  return result;
}

// Only this overload uses the group-free checks; the string and init overloads go through exec.
bool UrlPattern::test(const Url& url) const { return matches(pattern_inputs(url)); }

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
  return exec(input, base_url).has_value();
}

bool UrlPattern::test(const UrlPatternInit& input) const { return exec(input).has_value(); }

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
  return match_with_groups(pattern_inputs(url));
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input,
                                                 std::optional<std::string_view> base_url) const {
  std::optional<Url> base;
  // A base or input that does not parse yields no match, not an error.
  if (base_url) {
    auto b = parse(*base_url);
    if (!b) return std::nullopt;
    base = std::move(*b);
  }
  auto url = parse(input, base ? &*base : nullptr);
  if (!url) return std::nullopt;
  return exec(*url);
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
  UrlPatternInit processed;
  try {
    // The input is canonicalized like a URL, and a component that fails to canonicalize yields no
    // match. defaults_empty gives every component a value, so the dereference below always has
    // one.
    processed = process_init(input, InitType::url, true);
  } catch (const PatternError&) {
    return std::nullopt;
  }
  Values values;
  for (std::size_t i = 0; i < component_count; ++i) values[i] = *processed[static_cast<Component>(i)];
  return match_with_groups(values);
}

// The normalized pattern string of one component.
const std::string& UrlPattern::pattern(Component c) const {
  return compiled_->components[static_cast<std::size_t>(c)].pattern_string;
}

// True when any component was compiled with std::regex.
bool UrlPattern::has_regexp_groups() const {
  for (const auto& c : compiled_->components) {
    if (c.has_regexp_groups) return true;
  }
  return false;
}

}  // namespace platform::url
