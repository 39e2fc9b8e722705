#pragma once
// Path patterns of the file-system scopes. Rules, the same for every pattern:
//   - a separator in the pattern matches a separator in the path ("/" and "\" are one character where "\"
//     separates, see Separators);
//   - ASCII letters match exactly or without regard to case, as the pattern was compiled (see LetterCase); every
//     other character exactly;
//   - "?" matches one character and "*" any run of characters, neither ever a separator;
//   - "**" standing as a whole component matches any number of whole components, none included; a separator
//     written before it must be present in the path ("a/**" does not match "a");
//   - "[...]" matches one character of a set of characters and ranges ("a-z"), "[!...]" one character outside it,
//     never a separator; a "]" right after the opening bracket (or "!") belongs to the set;
//   - a leading full stop of a name is matched by wildcards like any other character;
//   - the whole path must be consumed.
// A "**" that is not a whole component is read as "*".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::plugins::fs {

// Which characters separate path components. On Windows both "/" and "\" do; elsewhere "\" is an ordinary
// character of a file name, so treating it as a separator would let "/app\x" (a file beside "/app") pass as a
// path inside "/app".
enum class Separators : std::uint8_t { SlashAndBackslash, SlashOnly };

// How ASCII letters compare. Where the disk tells names apart by letter case, an allow pattern that ignored it
// would admit "COM.EXAMPLE.APP", a folder beside the application's "com.example.app"; a deny pattern that
// ignores it only refuses more. So allow patterns take the file system's rule and deny patterns always ignore case.
enum class LetterCase : std::uint8_t { Ignore, Exact };

#ifdef _WIN32
inline constexpr Separators kNativeSeparators = Separators::SlashAndBackslash;
inline constexpr LetterCase kNativeCase = LetterCase::Ignore;
#else
inline constexpr Separators kNativeSeparators = Separators::SlashOnly;
inline constexpr LetterCase kNativeCase = LetterCase::Exact;
#endif

inline bool is_separator(char c, Separators seps) {
  return c == '/' || (c == '\\' && seps == Separators::SlashAndBackslash);
}

class GlobPattern {
 public:
  // Nothing when the pattern is malformed (an unclosed bracket expression). No default for `letters`: which rule
  // is safe depends on whether the pattern admits or refuses.
  static std::optional<GlobPattern> compile(std::string_view text, Separators seps, LetterCase letters);

  bool matches(std::string_view path) const;
  const std::string& text() const { return text_; }

 private:
  enum class Kind : std::uint8_t { Byte, Separator, One, Class, Star, RecursiveDirs, Tail };
  struct Token {
    Kind kind;
    std::uint8_t byte = 0;    // Byte: lower-case for ASCII letters when case is ignored
    std::uint32_t klass = 0;  // Class: index into classes_
  };
  struct Class {
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // single characters as [c, c]
  };
  struct Matcher;

  bool class_matches(const Class& c, char32_t cp) const;

  std::string text_;
  Separators seps_ = kNativeSeparators;
  LetterCase letters_ = LetterCase::Exact;
  std::vector<Token> tokens_;
  std::string prefix_;  // the leading byte and separator tokens, compared in one pass before the rest
  bool plain_prefix_ = false;  // `prefix_` compares byte for byte (exact letters, "/" the only separator)
  std::vector<Class> classes_;
  unsigned wildcards_ = 0;  // Star and RecursiveDirs tokens: with two or more a match may need to remember failures
};

// `literal` as a pattern that matches exactly it: "*", "?", "[" and "]" each become a one-character set.
std::string escape_glob(std::string_view literal);

}  // namespace shell::plugins::fs
