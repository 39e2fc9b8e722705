/*
 * Checks glob patterns under three modes of separators and letter case: matching, escaping of
 * names into patterns, and speed on patterns that invite backtracking. It also covers the path
 * text helpers: splitting and rebuilding POSIX and Windows paths, finding ".." components,
 * stripping a verbatim prefix before a drive, and turning file addresses into paths. Each table
 * row gives an input and the expected result for each mode or style, and the failure message names
 * the row.
 */
#include <gtest/gtest.h>

#include "platform/url/url.hpp"
#include "shell/plugins/fs/glob.hpp"
#include "shell/plugins/fs/path_text.hpp"

namespace {

using shell::plugins::fs::GlobPattern;
using shell::plugins::fs::LetterCase;
using shell::plugins::fs::PathStyle;
using shell::plugins::fs::Separators;

// Where neither the separators nor letter case are in question.
std::optional<GlobPattern> compile(std::string_view text) {
  // The native separators and letter case, for patterns whose result is the same in every mode.
  return GlobPattern::compile(text, shell::plugins::fs::kNativeSeparators, shell::plugins::fs::kNativeCase);
}

struct MatchCase {
  const char* pattern;
  const char* path;
  bool windows;  // "/" and "\" both separate, letters without regard to case (allow and deny there)
  bool posix;    // "\" is an ordinary character, letters without regard to case (deny elsewhere)
  bool exact;    // "\" is an ordinary character, letters exactly (allow elsewhere)
};

TEST(FsGlob, MatchesByTheScopeRules) {
  // Each row is checked in all three modes: a trailing or doubled separator is never ignored, a
  // backslash separates only in the windows column, and only ASCII letters fold when case is
  // ignored.
  const MatchCase cases[] = {
      // one separator character, where "\" separates
      {"/a/b", "/a/b", true, true, true},
      {"/a/b", "\\a\\b", true, false, false},
      {"C:\\Users\\x", "C:/Users/x", true, false, false},
      {"/a*", "/a\\b", false, true, true},
      {"/a/b", "/a/b/", false, false, false},
      {"/a/b", "/a//b", false, false, false},
      // letter case: ASCII only, and only where it is ignored
      {"/Data/File.TXT", "/data/file.txt", true, true, false},
      {"/Data/File.TXT", "/Data/File.TXT", true, true, true},
      {"/data/**", "/DATA/x", true, true, false},
      {"/data/**", "/data/X", true, true, true},
      {"/d?ta/*.txt", "/dAta/Notes.txt", true, true, true},
      {"/x/[A-C]", "/x/b", true, true, false},
      {"/x/[!A-C]", "/x/b", false, false, true},
      {"/x/[A-C]", "/x/B", true, true, true},
      {"/1-_.@", "/1-_.@", true, true, true},
      {"/@", "/`", false, false, false},  // the bytes beside the letters are not letters
      {"/[[]", "/{", false, false, false},
      {"/\xC3\xA4", "/\xC3\x84", false, false, false},
      {"/\xC3\xA4", "/\xC3\xA4", true, true, true},
      // one character, any run, never a separator
      {"/a/?", "/a/b", true, true, true},
      {"/a/?", "/a/\xC3\xA9", true, true, true},
      {"/a/?", "/a/bc", false, false, false},
      {"/a/?", "/a/", false, false, false},
      {"/a?b", "/a/b", false, false, false},
      {"/a/*", "/a/bcd", true, true, true},
      {"/a/*", "/a/", true, true, true},
      {"/a/*", "/a", false, false, false},
      {"/a/*", "/a/b/c", false, false, false},
      {"/a/*x*y", "/a/1x2x3y", true, true, true},
      {"/a/*x*y", "/a/1x2/x3y", false, false, false},
      // leading dots are not special
      {"/a/*", "/a/.hidden", true, true, true},
      {"/a/?cookies", "/a/.cookies", true, true, true},
      // "**" as a whole component; the separator before it must be there
      {"/a/**", "/a", false, false, false},
      {"/a/**", "/a/", true, true, true},
      {"/a/**", "/a/b", true, true, true},
      {"/a/**", "/a/b/c/d", true, true, true},
      {"/A/**", "/a/B/c", true, true, false},
      {"/a/**", "/ab", false, false, false},
      {"/a/**/z", "/a/z", true, true, true},
      {"/a/**/z", "/a/b/c/z", true, true, true},
      {"/a/**/z", "/a/bz", false, false, false},
      {"/a/**/z", "/a/b/c/z/q", false, false, false},
      {"**/z", "z", true, true, true},
      {"**/z", "x/y/z", true, true, true},
      {"**", "", true, true, true},
      {"**", "/any/thing", true, true, true},
      // "**" inside a component is "*"
      {"/a/**b", "/a/xb", true, true, true},
      {"/a/**b", "/a/x/b", false, false, false},
      // bracket expressions
      {"/[abc]", "/b", true, true, true},
      {"/[abc]", "/d", false, false, false},
      {"/[a-c]x", "/Bx", true, true, false},
      {"/[!a-c]", "/d", true, true, true},
      {"/[!a-c]", "/A", false, false, true},
      {"/a[!x]b", "/a/b", false, false, false},
      {"/a[!x]b", "/a\\b", false, true, true},
      {"/[]]", "/]", true, true, true},
      {"/[!]]", "/a", true, true, true},
      {"/[!]]", "/]", false, false, false},
      {"/[\xC3\xA9]", "/\xC3\xA9", true, true, true},
      {"/[a-]", "/-", true, true, true},
      // the whole path
      {"/a", "/ab", false, false, false},
      {"/ab", "/a", false, false, false},
      {"", "", true, true, true},
  };
  // `expected` points to the MatchCase column that holds the answer for this mode, read as
  // c.*mode.expected.
  struct Mode {
    Separators seps;
    LetterCase letters;
    bool MatchCase::*expected;
    const char* name;
  };
  const Mode modes[] = {
      {Separators::SlashAndBackslash, LetterCase::Ignore, &MatchCase::windows, "windows"},
      {Separators::SlashOnly, LetterCase::Ignore, &MatchCase::posix, "posix, case ignored"},
      {Separators::SlashOnly, LetterCase::Exact, &MatchCase::exact, "posix, exact case"},
  };
  for (const auto& c : cases) {
    for (const auto& mode : modes) {
      // Compiled anew in each mode, because the same text can mean something else under other
      // separators or letter case.
      auto p = GlobPattern::compile(c.pattern, mode.seps, mode.letters);
      ASSERT_TRUE(p) << c.pattern;
      EXPECT_EQ(p->matches(c.path), c.*mode.expected) << c.pattern << " vs " << c.path << " (" << mode.name << ")";
    }
  }
}

TEST(FsGlob, UnclosedBracketsDoNotCompile) {
  // A ] right after [ or [! is a member of the set, as "/[]]" shows, so "/[]" and "/[!]" are never
  // closed.
  for (const char* bad : {"/[", "/a[bc", "/[]", "/[!]", "/[!"}) EXPECT_FALSE(compile(bad)) << bad;
}

TEST(FsGlob, EscapedNamesMatchOnlyThemselves) {
  // Between them the names use every glob metacharacter.
  const char* names[] = {"/docs/re[p]ort*.txt", "/docs/?", "/docs/[!]]", "/docs/a**b/**", "/x]y"};
  for (const char* name : names) {
    auto p = compile(shell::plugins::fs::escape_glob(name));
    ASSERT_TRUE(p) << name;
    EXPECT_TRUE(p->matches(name)) << name;
  }
  // The escaped pattern must not match names that the unescaped one would, such as report.txt.
  auto p = compile(shell::plugins::fs::escape_glob("/docs/re[p]ort*.txt"));
  for (const char* other : {"/docs/report.txt", "/docs/re[p]ort-x.txt", "/docs/rep*.txt"})
    EXPECT_FALSE(p->matches(other));
  // Each *, ?, [ and ] is wrapped in brackets of its own.
  EXPECT_EQ(shell::plugins::fs::escape_glob("a*b?c[d]"), "a[*]b[?]c[[]d[]]");
}

TEST(FsGlob, ManyWildcardsStayCheap) {
  // Without remembering failures this pattern would take exponential time on a near miss.
  std::string pattern = "/";
  // Thirty "*a" followed by a b, against 200 a's: there is no b, so every way of splitting the a's
  // among the stars fails.
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "b";
  const std::string path = "/" + std::string(200, 'a');
  auto p = compile(pattern);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->matches(path));
  std::string deep = "/";
  for (int i = 0; i < 30; ++i) deep += "**/x";
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "/x";
  EXPECT_FALSE(compile(deep + "/y")->matches(nested));
  EXPECT_TRUE(compile(deep)->matches(nested));
}

TEST(FsPathText, SplitsAndRebuildsBothStyles) {
  using shell::plugins::fs::join_path;
  using shell::plugins::fs::split_path;
  struct Case {
    // Rebuilding drops empty and "." components and a trailing separator but keeps ".."; Posix
    // treats a backslash as an ordinary character, while Windows rebuilds with backslashes.
    const char* text;
    PathStyle style;
    const char* root;
    const char* rebuilt;
  } cases[] = {
      {"/a//b/./c/", PathStyle::Posix, "/", "/a/b/c"},
      {"a/b", PathStyle::Posix, "", "a/b"},
      {"/", PathStyle::Posix, "/", "/"},
      {"", PathStyle::Posix, "", ""},
      {"/a\\b/..", PathStyle::Posix, "/", "/a\\b/.."},
      {"C:\\Users\\x\\", PathStyle::Windows, "C:\\", "C:\\Users\\x"},
      {"C:/Users//x/./y", PathStyle::Windows, "C:\\", "C:\\Users\\x\\y"},
      {"\\\\?\\C:\\Users", PathStyle::Windows, "\\\\?\\C:\\", "\\\\?\\C:\\Users"},
      {"\\\\server\\share\\dir", PathStyle::Windows, "\\\\server\\share\\", "\\\\server\\share\\dir"},
      {"C:rel", PathStyle::Windows, "C:", "C:rel"},
      {"/x/y", PathStyle::Windows, "\\", "\\x\\y"},
  };
  for (const auto& c : cases) {
    auto split = split_path(c.text, c.style);
    EXPECT_EQ(split.root, c.root) << c.text;
    EXPECT_EQ(join_path(split, c.style), c.rebuilt) << c.text;
  }
}

TEST(FsPathText, ParentComponentsWithEitherSeparator) {
  // ".." counts only as a whole component, after or before either separator.
  for (const char* yes : {"..", "a/..", "../a", "/a/../b", "a\\..\\b", "C:\\x\\..", "/a/b/.."})
    EXPECT_TRUE(shell::plugins::fs::has_parent_component(yes)) << yes;
  for (const char* no : {"a..b", "...", "..a", "a/.../b", "/a/.b", ""})
    EXPECT_FALSE(shell::plugins::fs::has_parent_component(no)) << no;
}

TEST(FsPathText, VerbatimPrefixBeforeADrive) {
  using shell::plugins::fs::strip_verbatim_drive;
  // Stripped only before a drive letter; UNC, an empty rest, the device prefix or forward slashes
  // give nothing.
  EXPECT_EQ(strip_verbatim_drive("\\\\?\\C:\\Users\\x\\**"), "C:\\Users\\x\\**");
  EXPECT_EQ(strip_verbatim_drive("\\\\?\\d:"), "d:");
  for (const char* no : {"\\\\?\\UNC\\server\\share", "C:\\x", "\\\\?\\", "\\\\.\\C:\\x", "//?/C:/x"})
    EXPECT_FALSE(strip_verbatim_drive(no)) << no;
}

TEST(FsPathText, AddressesAndTheirPaths) {
  using shell::plugins::fs::address_to_path;
  using shell::plugins::fs::as_address;
  // A scheme of one character is taken as a drive letter, so "a:b" is a path while "ab:x" is an
  // address.
  for (const char* path : {"C:\\x", "c:/x", "/tmp/x", "relative/x", "a:b"}) EXPECT_FALSE(as_address(path)) << path;
  for (const char* address : {"file:///x", "ab:x", "http://localhost/x"}) EXPECT_TRUE(as_address(address)) << address;

  struct Case {
    const char* address;
    PathStyle style;
    const char* path;  // nullptr: "URL is not a valid path"
  } cases[] = {
      {"file:///tmp/a%20b", PathStyle::Posix, "/tmp/a b"},
      {"file://localhost/tmp/x", PathStyle::Posix, "/tmp/x"},
      {"file:///", PathStyle::Posix, "/"},
      {"file:///C:/x", PathStyle::Posix, "/C:/x"},
      {"http://localhost/etc/x", PathStyle::Posix, nullptr},
      {"file://server/share/x", PathStyle::Posix, nullptr},
      {"file:///tmp/a%2F..%2F..%2Fetc", PathStyle::Posix, nullptr},
      {"file:///tmp/a%00b", PathStyle::Posix, nullptr},
      {"http://example.com/x", PathStyle::Posix, nullptr},
      {"mailto:someone@example.com", PathStyle::Posix, nullptr},
      {"file:///C:/Users/x", PathStyle::Windows, "C:\\Users\\x"},
      {"file:///C:", PathStyle::Windows, "C:\\"},
      {"file://localhost/d|/a", PathStyle::Windows, "d:\\a"},
      {"file://server/share/x", PathStyle::Windows, "\\\\server\\share\\x"},
      {"file:///D:/a%5C..%5Cb", PathStyle::Windows, nullptr},
      {"file:///tmp/x", PathStyle::Windows, nullptr},
  };
  for (const auto& c : cases) {
    auto url = platform::url::parse(c.address);
    ASSERT_TRUE(url) << c.address;
    auto path = address_to_path(*url, c.style);
    if (c.path) {
      EXPECT_EQ(path.value_or("<failed>"), c.path) << c.address;
    } else {
      // The message is streamed only when the assertion fails, which is when `path` holds a value,
      // so *path is valid there.
      ASSERT_FALSE(path) << c.address << " gave " << *path;
      EXPECT_EQ(path.error(), "URL is not a valid path");
    }
  }
}

}  // namespace
