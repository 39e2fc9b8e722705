#include "shell/plugins/fs/glob.hpp"

#include "platform/text/utf16.hpp"

namespace shell::plugins::fs {

namespace {

std::uint8_t fold(char c) {
  const auto b = static_cast<std::uint8_t>(c);
  return b >= 'A' && b <= 'Z' ? static_cast<std::uint8_t>(b + 32) : b;
}

std::uint8_t key(char c, LetterCase letters) {
  return letters == LetterCase::Ignore ? fold(c) : static_cast<std::uint8_t>(c);
}

char32_t other_case(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 'A' && c <= 'Z') return c + 32;
  return c;
}

}  // namespace

// Returns nothing only for a class missing its closing "]". Every other text compiles.
std::optional<GlobPattern> GlobPattern::compile(std::string_view text, Separators seps, LetterCase letters) {
  GlobPattern p;
  p.text_ = std::string(text);
  p.seps_ = seps;
  p.letters_ = letters;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (is_separator(c, seps)) {
      p.tokens_.push_back({Kind::Separator});
      ++i;
    } else if (c == '*') {
      std::size_t j = i;
      while (j < n && text[j] == '*') ++j;
      const bool whole =
          j - i == 2 && (i == 0 || is_separator(text[i - 1], seps)) && (j == n || is_separator(text[j], seps));
      if (whole && j == n) {
        // Tail accepts whatever is left, even nothing, and never backtracks, so it is not counted
        // in wildcards_.
        p.tokens_.push_back({Kind::Tail});
        i = j;
      } else if (whole) {
        // The separator after "**" belongs to it: "a/**/b" matches "a/b".
        p.tokens_.push_back({Kind::RecursiveDirs});
        ++p.wildcards_;
        // The "+ 1" skips the separator that follows "**".
        i = j + 1;
      } else {
        if (p.tokens_.empty() || p.tokens_.back().kind != Kind::Star) {
          p.tokens_.push_back({Kind::Star});
          ++p.wildcards_;
        }
        i = j;
      }
    } else if (c == '?') {
      p.tokens_.push_back({Kind::One});
      ++i;
    } else if (c == '[') {
      // A leading "!" negates the class, and a "]" as the first member is literal.
      Class klass;
      std::size_t k = i + 1;
      if (k < n && text[k] == '!') {
        klass.negated = true;
        ++k;
      }
      bool first = true;
      for (;;) {
        if (k >= n) return std::nullopt;
        if (text[k] == ']' && !first) break;
        // Members are read as UTF-8 code points, so they may be non-ASCII. "[a-c]" gives the range
        // (a,c), while in "[a-]" the "-" is a literal second member.
        const char32_t low = platform::text::next_code_point(text, k);
        if (k + 1 < n && text[k] == '-' && text[k + 1] != ']') {
          ++k;
          klass.ranges.emplace_back(low, platform::text::next_code_point(text, k));
        } else {
          klass.ranges.emplace_back(low, low);
        }
        first = false;
      }
      p.tokens_.push_back({Kind::Class, 0, static_cast<std::uint32_t>(p.classes_.size())});
      p.classes_.push_back(std::move(klass));
      i = k + 1;
    } else {
      // Under LetterCase::Ignore the byte is stored already folded, and input is folded the same
      // way when matched. Class bounds are not folded; class_matches tries both cases instead.
      p.tokens_.push_back({Kind::Byte, key(c, letters)});
      ++i;
    }
  }
  // "/" stands for either separator here: no byte token holds one.
  for (const auto& t : p.tokens_) {
    if (t.kind != Kind::Byte && t.kind != Kind::Separator) break;
    p.prefix_ += t.kind == Kind::Separator ? '/' : static_cast<char>(t.byte);
  }
  // Only with exact letters and "/" alone can the prefix be compared with a plain starts_with.
  p.plain_prefix_ = letters == LetterCase::Exact && seps == Separators::SlashOnly;
  return p;
}

bool GlobPattern::class_matches(const Class& c, char32_t cp) const {
  // Under LetterCase::Ignore, "[a-c]" matches 'B' because its other case 'b' is in range. Case
  // folding is ASCII only.
  const char32_t other = letters_ == LetterCase::Ignore ? other_case(cp) : cp;
  bool in = false;
  for (const auto& [low, high] : c.ranges)
    if ((cp >= low && cp <= high) || (other >= low && other <= high)) {
      in = true;
      break;
    }
  return in != c.negated;
}

// Backtracking over the two run wildcards, with the (token, position) pairs that already failed remembered when
// the pattern has more than one of them, so that no input costs more than tokens × positions steps.
struct GlobPattern::Matcher {
  const GlobPattern& p;
  std::string_view s;
  // One bit per (token, position) pair, allocated on the first lookup.
  std::vector<std::uint64_t> failed;

  bool sep(std::size_t i) const { return is_separator(s[i], p.seps_); }

  bool known_failure(std::size_t t, std::size_t i) {
    // With fewer than two run wildcards no pair is tried twice, so nothing is recorded.
    if (p.wildcards_ < 2) return false;
    // (tokens + 1) × (length + 1) bits, rounded up to 64-bit words. Three tokens and a ten-byte
    // path need 44 bits, which is one word.
    if (failed.empty()) failed.assign(((p.tokens_.size() + 1) * (s.size() + 1) + 63) / 64, 0);
    const std::size_t bit = t * (s.size() + 1) + i;
    return (failed[bit / 64] >> (bit % 64)) & 1;
  }
  void remember_failure(std::size_t t, std::size_t i) {
    if (p.wildcards_ < 2) return;
    const std::size_t bit = t * (s.size() + 1) + i;
    failed[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }

  // Whether tokens from t on match the input from i to its very end.
  bool run(std::size_t t, std::size_t i) {
    const std::size_t n = s.size();
    while (t < p.tokens_.size()) {
      const Token& tok = p.tokens_[t];
      switch (tok.kind) {
        case Kind::Byte:
          if (i >= n || key(s[i], p.letters_) != tok.byte) return false;
          ++i;
          break;
        case Kind::Separator:
          if (i >= n || !sep(i)) return false;
          ++i;
          break;
        case Kind::One:
          // "?" takes one whole code point but never a separator.
          if (i >= n || sep(i)) return false;
          platform::text::next_code_point(s, i);
          break;
        case Kind::Class: {
          if (i >= n || sep(i)) return false;
          const char32_t cp = platform::text::next_code_point(s, i);
          if (!p.class_matches(p.classes_[tok.klass], cp)) return false;
          break;
        }
        case Kind::Tail: return true;
        case Kind::Star: {
          if (known_failure(t, i)) return false;
          // Tries every end point for the star, shortest first, and stops at a separator, so "*"
          // stays inside one component.
          for (std::size_t k = i;;) {
            if (run(t + 1, k)) return true;
            if (k >= n || sep(k)) break;
            platform::text::next_code_point(s, k);
          }
          remember_failure(t, i);
          return false;
        }
        case Kind::RecursiveDirs: {
          if (known_failure(t, i)) return false;
          // Nothing, or whole components each with the separator after it.
          for (std::size_t k = i;;) {
            if (run(t + 1, k)) return true;
            while (k < n && !sep(k)) ++k;
            if (k >= n) break;
            ++k;
          }
          remember_failure(t, i);
          return false;
        }
      }
      ++t;
    }
    // A match must consume the whole input.
    return i == n;
  }
};

bool GlobPattern::matches(std::string_view path) const {
  if (plain_prefix_) {
    if (!path.starts_with(prefix_)) return false;
  } else {
    // Compares byte by byte: "/" in the prefix accepts either separator, and other bytes are
    // compared by their folded key.
    if (path.size() < prefix_.size()) return false;
    for (std::size_t i = 0; i < prefix_.size(); ++i) {
      const char c = prefix_[i];
      if (c == '/' ? !is_separator(path[i], seps_) : key(path[i], letters_) != static_cast<std::uint8_t>(c))
        return false;
    }
  }
  Matcher m{*this, path, {}};
  return m.run(prefix_.size(), prefix_.size());
}

// Wraps each special character in a one-member class. "a[1]" becomes "a[[]1[]]", which matches
// only "a[1]"; separators and other bytes are left as they are.
std::string escape_glob(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  for (const char c : literal) {
    if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace shell::plugins::fs
