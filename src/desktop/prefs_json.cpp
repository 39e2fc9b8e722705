/*
 * Reads and writes the preferences file's JSON. A hand-written Reader walks the text with a single
 * byte offset. The document must be either an object holding each of the three keys exactly once,
 * with other members checked and skipped, or a three-element array in field order. Every error
 * names the byte offset where it was found. The writer emits the three members in field order,
 * compact or pretty, and both layouts read back to the same record.
 */
#include "src/desktop/prefs_json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/json/json_text.hpp"
#include "platform/text/utf8.hpp"

namespace vorlix_lib::desktop {
namespace {

// The file's keys, read and written.
constexpr std::string_view kCloseToTrayKey = "closeToTray";
constexpr std::string_view kAutostartKey = "autostart";
constexpr std::string_view kShortcutKey = "quickCaptureShortcut";

using Error = std::unexpected<std::string>;

// For example, error("bad key", 7) gives "bad key at byte 7".
Error error(const char* what, std::size_t at) { return Error(std::string(what) + " at byte " + std::to_string(at)); }

// Encodes a code point up to 0x10FFFF in one to four bytes; for example, U+00E9 gives 0xC0|3 and
// 0x80|0x29, that is 0xC3 0xA9. Callers never pass surrogates.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A JSON string that is read into text: the decoded bytes, and whether they are text at all (an escaped lone
// surrogate is grammatical JSON but no text).
struct Text {
  std::string bytes;
  // Starts true and turns false at the first lone surrogate escape; the other characters are still
  // decoded into bytes.
  bool is_text = true;
};

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // The top level must be an object or an array; whitespace is allowed around it, and anything
  // else after the value is refused.
  std::expected<DesktopPrefs, std::string> document() {
    skip_ws();
    if (at_end()) return error("empty text", p_);
    std::expected<DesktopPrefs, std::string> prefs;
    if (s_[p_] == '{') {
      prefs = object();
    } else if (s_[p_] == '[') {
      prefs = array();
    } else {
      return error("not an object or array", p_);
    }
    if (!prefs) return prefs;
    skip_ws();
    if (!at_end()) return error("trailing content", p_);
    return prefs;
  }

 private:
  bool at_end() const { return p_ >= s_.size(); }
  // Bounds-checked, so it is false at the end of the text.
  bool peek(char c) const { return p_ < s_.size() && s_[p_] == c; }

  void skip_ws() {
    while (p_ < s_.size()) {
      const char c = s_[p_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++p_;
    }
  }

  // Skips whitespace before `c` but not after it.
  bool expect(char c) {
    skip_ws();
    if (!peek(c)) return false;
    ++p_;
    return true;
  }

  std::expected<DesktopPrefs, std::string> object() {
    ++p_;  // {
    enum Field { Close, Autostart, Shortcut };
    // Indexed by Field; it refuses a second copy of a key and, after the closing brace, any key
    // that is missing.
    std::array<bool, 3> seen{};
    DesktopPrefs prefs;
    skip_ws();
    // An empty object is refused at once, since all three keys are required.
    if (peek('}')) return error("missing keys", p_);
    for (;;) {
      skip_ws();
      Text key;
      if (!string(&key)) return error("bad key", p_);
      if (!expect(':')) return error("expected ':'", p_);
      skip_ws();
      std::optional<Field> field;
      // A key holding a lone surrogate cannot equal any of the three, so its value is skipped like
      // an unknown member's.
      if (!key.is_text) {
        // Not one of the three keys, whatever its other characters are.
      } else if (key.bytes == kCloseToTrayKey) field = Close;
      else if (key.bytes == kAutostartKey) field = Autostart;
      else if (key.bytes == kShortcutKey) field = Shortcut;
      if (!field) {
        // Unknown members are not read into the record, but their values must still be well-formed
        // JSON.
        if (!skip_value()) return error("bad value", p_);
      } else {
        if (seen[*field]) return error("duplicate key", p_);
        seen[*field] = true;
        bool ok = false;
        switch (*field) {
          case Close: ok = boolean(prefs.closeToTray); break;
          case Autostart: ok = boolean(prefs.autostart); break;
          case Shortcut: ok = text(prefs.quickCaptureShortcut); break;
        }
        // A known key whose value has the wrong kind fails the whole document; for example,
        // "autostart": 1 or null.
        if (!ok) return error("wrong type", p_);
      }
      skip_ws();
      if (peek(',')) {
        ++p_;
        continue;
      }
      if (peek('}')) {
        ++p_;
        break;
      }
      return error("expected ',' or '}'", p_);
    }
    // Reached only after the closing brace; for example, {"autostart":true} fails here with
    // "missing key".
    if (!seen[Close] || !seen[Autostart] || !seen[Shortcut]) return error("missing key", p_);
    return prefs;
  }

  std::expected<DesktopPrefs, std::string> array() {
    ++p_;  // [
    DesktopPrefs prefs;
    skip_ws();
    // Exactly [bool, bool, string]; for example, [false,true,"Alt+Q"] gives closeToTray false,
    // autostart true and the shortcut "Alt+Q".
    if (!boolean(prefs.closeToTray)) return error("element 1", p_);
    if (!expect(',')) return error("too few elements", p_);
    skip_ws();
    if (!boolean(prefs.autostart)) return error("element 2", p_);
    if (!expect(',')) return error("too few elements", p_);
    skip_ws();
    if (!text(prefs.quickCaptureShortcut)) return error("element 3", p_);
    // A fourth element fails here, because a ',' is found where ']' is expected.
    if (!expect(']')) return error("too many elements", p_);
    return prefs;
  }

  bool literal(std::string_view word) {
    // substr clamps at the end, so a truncated word simply does not match. No delimiter check
    // follows, so in "trueX" the "X" is left for the caller to refuse.
    if (s_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool boolean(bool& out) {
    if (literal("true")) {
      out = true;
      return true;
    }
    if (literal("false")) {
      out = false;
      return true;
    }
    return false;
  }

  bool text(std::string& out) {
    Text t;
    // Strings containing a lone surrogate are refused; on any failure `out` is left unchanged.
    if (!string(&t) || !t.is_text) return false;
    out = std::move(t.bytes);
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::optional<std::uint32_t> hex4() {
    // Advances only after four valid hex digits; for example, "00e9" gives 0xE9.
    if (s_.size() - p_ < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex(s_[p_ + i]);
      if (d < 0) return std::nullopt;
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    p_ += 4;
    return v;
  }

  // A string at p_; decoded into `out` unless it is null (skipped).
  bool string(Text* out) {
    if (!peek('"')) return false;
    ++p_;
    for (;;) {
      // Plain bytes up to the next quote, escape or control character.
      const std::size_t start = p_;
      while (p_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[p_]);
        // JSON requires bytes below 0x20 to be escaped, so a raw one stops the run and is refused
        // below.
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++p_;
      }
      if (out) out->bytes.append(s_.substr(start, p_ - start));
      if (at_end()) return false;
      const char c = s_[p_++];
      if (c == '"') return true;
      if (c != '\\') return false;  // a raw control character
      if (at_end()) return false;
      const char e = s_[p_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          auto unit = hex4();
          if (!unit) return false;
          std::uint32_t cp = *unit;
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(p_, 2) == "\\u") {
            const std::size_t back = p_;
            p_ += 2;
            auto low = hex4();
            // Bad hex in the second escape fails the whole string.
            if (!low) return false;
            if (*low >= 0xDC00 && *low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              // Not a low surrogate: the offset is rewound so the next pass decodes that escape
              // itself, and the high surrogate counts as lone below.
              p_ = back;  // the next escape stands on its own
            }
          }
          // A lone surrogate, high or low, adds no bytes but marks the string as not text.
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (out) out->is_text = false;
          } else if (out) {
            append_utf8(out->bytes, cp);
          }
          // Skips the single-byte append below, which applies only to the simple escapes.
          continue;
        }
        // Other escape letters, such as \x or \', are refused.
        default: return false;
      }
      if (out) out->bytes += plain;
    }
  }

  bool digits() {
    const std::size_t start = p_;
    while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    return p_ > start;
  }

  bool number() {
    if (peek('-')) ++p_;
    // A leading 0 takes one digit only, so "01" reads "0" and leaves "1" for the caller to refuse.
    // A leading '+' is not accepted.
    if (peek('0')) {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    if (peek('.')) {
      ++p_;
      if (!digits()) return false;
    }
    if (peek('e') || peek('E')) {
      ++p_;
      if (peek('+') || peek('-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }

  bool scalar() {
    if (at_end()) return false;
    switch (s_[p_]) {
      case '"': return string(nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      // Any other byte is tried as a number, which fails for anything but '-' or a digit.
      default: return number();
    }
  }

  // Any well-formed value at p_, of any depth, with a stack of open brackets instead of recursion.
  bool skip_value() {
    // The stack's depth is the current nesting, so deeply nested values use heap memory rather
    // than call frames.
    std::vector<char> open;  // the closing bracket each open container waits for
    for (;;) {
      // A value starts here.
      skip_ws();
      if (at_end()) return false;
      const char c = s_[p_];
      bool done_value = true;
      if (c == '{' || c == '[') {
        ++p_;
        skip_ws();
        const char close = c == '{' ? '}' : ']';
        // An empty container is closed at once, without needing a key or a value.
        if (peek(close)) {
          ++p_;
        } else {
          open.push_back(close);
          // The first member of a non-empty object needs its key and colon before its value.
          if (close == '}' && !member_key()) return false;
          done_value = false;
        }
      } else if (!scalar()) {
        return false;
      }
      // After opening a non-empty container, the loop goes back to read its first value.
      if (!done_value) continue;
      // After a value: close what ends here, then go on with the next element or member.
      for (;;) {
        // An empty stack means the outermost value is complete; for {"a":[1]} this happens after
        // ']' and then '}' are popped.
        if (open.empty()) return true;
        skip_ws();
        if (peek(',')) {
          ++p_;
          // Inside an object, a comma must be followed by a key and colon. A trailing comma is
          // refused, because the next key or value must follow.
          if (open.back() == '}') {
            skip_ws();
            if (!member_key()) return false;
          }
          break;
        }
        // Neither ',' nor the awaited bracket means the brackets are mismatched or left open; for
        // example, [1} fails here.
        if (!peek(open.back())) return false;
        ++p_;
        open.pop_back();
      }
    }
  }

  // A member's key and its colon, skipped.
  bool member_key() {
    if (!string(nullptr)) return false;
    return expect(':');
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

const char* flag(bool b) { return b ? "true" : "false"; }

// The members in field order; pretty puts each on a line of its own with two spaces before it.
std::string write(const DesktopPrefs& prefs, bool pretty) {
  // The pretty layout gives {, newline and two spaces before each key and a space after each
  // colon; the compact one has no whitespace.
  const char* open = pretty ? "{\n  \"" : "{\"";
  const char* next = pretty ? ",\n  \"" : ",\"";
  const char* colon = pretty ? "\": " : "\":";
  std::string out;
  // Only a capacity hint: room for the fixed keys and punctuation plus the shortcut's raw length.
  out.reserve(96 + prefs.quickCaptureShortcut.size());
  out.append(open).append(kCloseToTrayKey).append(colon).append(flag(prefs.closeToTray));
  out.append(next).append(kAutostartKey).append(colon).append(flag(prefs.autostart));
  out.append(next).append(kShortcutKey).append(colon);
  // The shortcut is written as a quoted JSON string; the compact defaults give
  // {"closeToTray":true,"autostart":false,"quickCaptureShortcut":"CommandOrControl+Alt+D"}.
  platform::json::append_string(out, prefs.quickCaptureShortcut);
  out.append(pretty ? "\n}" : "}");
  return out;
}

}  // namespace

std::expected<DesktopPrefs, std::string> read_desktop_prefs_json(std::string_view text) {
  // UTF-8 is checked up front, so the Reader can copy the raw bytes of strings without checking
  // them again.
  if (!platform::text::is_valid_utf8(text)) return Error("not UTF-8");
  return Reader(text).document();
}

// The single-line layout, with no whitespace.
std::string desktop_prefs_to_json(const DesktopPrefs& prefs) { return write(prefs, false); }

// The layout save_desktop_prefs writes to the file.
std::string desktop_prefs_to_pretty_json(const DesktopPrefs& prefs) { return write(prefs, true); }

}  // namespace vorlix_lib::desktop
