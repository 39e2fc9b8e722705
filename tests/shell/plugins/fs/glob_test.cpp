#include <gtest/gtest.h>

#include "platform/url/url.hpp"
#include "shell/plugins/fs/glob.hpp"
#include "shell/plugins/fs/path_text.hpp"

namespace {

using shell::plugins::fs::GlobPattern;
using shell::plugins::fs::PathStyle;
using shell::plugins::fs::Separators;

struct MatchCase {
  const char* pattern;
  const char* path;
  bool windows;  // "/" and "\" both separate
  bool posix;    // "\" is an ordinary character
};

TEST(FsGlob, MatchesByTheScopeRules) {
  const MatchCase cases[] = {
      // one separator character, where "\" separates
      {"/a/b", "/a/b", true, true},
      {"/a/b", "\\a\\b", true, false},
      {"C:\\Users\\x", "C:/Users/x", true, false},
      {"/a*", "/a\\b", false, true},
      {"/a/b", "/a/b/", false, false},
      {"/a/b", "/a//b", false, false},
      // letter case: ASCII only
      {"/Data/File.TXT", "/data/file.txt", true, true},
      {"/\xC3\xA4", "/\xC3\x84", false, false},
      {"/\xC3\xA4", "/\xC3\xA4", true, true},
      // one character, any run, never a separator
      {"/a/?", "/a/b", true, true},
      {"/a/?", "/a/\xC3\xA9", true, true},
      {"/a/?", "/a/bc", false, false},
      {"/a/?", "/a/", false, false},
      {"/a?b", "/a/b", false, false},
      {"/a/*", "/a/bcd", true, true},
      {"/a/*", "/a/", true, true},
      {"/a/*", "/a", false, false},
      {"/a/*", "/a/b/c", false, false},
      {"/a/*x*y", "/a/1x2x3y", true, true},
      {"/a/*x*y", "/a/1x2/x3y", false, false},
      // leading dots are not special
      {"/a/*", "/a/.hidden", true, true},
      {"/a/?cookies", "/a/.cookies", true, true},
      // "**" as a whole component; the separator before it must be there
      {"/a/**", "/a", false, false},
      {"/a/**", "/a/", true, true},
      {"/a/**", "/a/b", true, true},
      {"/a/**", "/a/b/c/d", true, true},
      {"/A/**", "/a/B/c", true, true},
      {"/a/**", "/ab", false, false},
      {"/a/**/z", "/a/z", true, true},
      {"/a/**/z", "/a/b/c/z", true, true},
      {"/a/**/z", "/a/bz", false, false},
      {"/a/**/z", "/a/b/c/z/q", false, false},
      {"**/z", "z", true, true},
      {"**/z", "x/y/z", true, true},
      {"**", "", true, true},
      {"**", "/any/thing", true, true},
      // "**" inside a component is "*"
      {"/a/**b", "/a/xb", true, true},
      {"/a/**b", "/a/x/b", false, false},
      // bracket expressions
      {"/[abc]", "/b", true, true},
      {"/[abc]", "/d", false, false},
      {"/[a-c]x", "/Bx", true, true},
      {"/[!a-c]", "/d", true, true},
      {"/[!a-c]", "/A", false, false},
      {"/a[!x]b", "/a/b", false, false},
      {"/a[!x]b", "/a\\b", false, true},
      {"/[]]", "/]", true, true},
      {"/[!]]", "/a", true, true},
      {"/[!]]", "/]", false, false},
      {"/[\xC3\xA9]", "/\xC3\xA9", true, true},
      {"/[a-]", "/-", true, true},
      // the whole path
      {"/a", "/ab", false, false},
      {"/ab", "/a", false, false},
      {"", "", true, true},
  };
  for (const auto& c : cases) {
    for (auto [seps, expected] :
         {std::pair{Separators::SlashAndBackslash, c.windows}, std::pair{Separators::SlashOnly, c.posix}}) {
      auto p = GlobPattern::compile(c.pattern, seps);
      ASSERT_TRUE(p) << c.pattern;
      EXPECT_EQ(p->matches(c.path), expected)
          << c.pattern << " vs " << c.path << (seps == Separators::SlashOnly ? " (posix)" : " (windows)");
    }
  }
}

TEST(FsGlob, UnclosedBracketsDoNotCompile) {
  for (const char* bad : {"/[", "/a[bc", "/[]", "/[!]", "/[!"}) EXPECT_FALSE(GlobPattern::compile(bad)) << bad;
}

TEST(FsGlob, EscapedNamesMatchOnlyThemselves) {
  const char* names[] = {"/docs/re[p]ort*.txt", "/docs/?", "/docs/[!]]", "/docs/a**b/**", "/x]y"};
  for (const char* name : names) {
    auto p = GlobPattern::compile(shell::plugins::fs::escape_glob(name));
    ASSERT_TRUE(p) << name;
    EXPECT_TRUE(p->matches(name)) << name;
  }
  auto p = GlobPattern::compile(shell::plugins::fs::escape_glob("/docs/re[p]ort*.txt"));
  for (const char* other : {"/docs/report.txt", "/docs/re[p]ort-x.txt", "/docs/rep*.txt"})
    EXPECT_FALSE(p->matches(other));
  EXPECT_EQ(shell::plugins::fs::escape_glob("a*b?c[d]"), "a[*]b[?]c[[]d[]]");
}

TEST(FsGlob, ManyWildcardsStayCheap) {
  // Without remembering failures this pattern would take exponential time on a near miss.
  std::string pattern = "/";
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "b";
  const std::string path = "/" + std::string(200, 'a');
  auto p = GlobPattern::compile(pattern);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->matches(path));
  std::string deep = "/";
  for (int i = 0; i < 30; ++i) deep += "**/x";
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "/x";
  EXPECT_FALSE(GlobPattern::compile(deep + "/y")->matches(nested));
  EXPECT_TRUE(GlobPattern::compile(deep)->matches(nested));
}

TEST(FsPathText, SplitsAndRebuildsBothStyles) {
  using shell::plugins::fs::join_path;
  using shell::plugins::fs::split_path;
  struct Case {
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
  for (const char* yes : {"..", "a/..", "../a", "/a/../b", "a\\..\\b", "C:\\x\\..", "/a/b/.."})
    EXPECT_TRUE(shell::plugins::fs::has_parent_component(yes)) << yes;
  for (const char* no : {"a..b", "...", "..a", "a/.../b", "/a/.b", ""})
    EXPECT_FALSE(shell::plugins::fs::has_parent_component(no)) << no;
}

TEST(FsPathText, VerbatimPrefixBeforeADrive) {
  using shell::plugins::fs::strip_verbatim_drive;
  EXPECT_EQ(strip_verbatim_drive("\\\\?\\C:\\Users\\x\\**"), "C:\\Users\\x\\**");
  EXPECT_EQ(strip_verbatim_drive("\\\\?\\d:"), "d:");
  for (const char* no : {"\\\\?\\UNC\\server\\share", "C:\\x", "\\\\?\\", "\\\\.\\C:\\x", "//?/C:/x"})
    EXPECT_FALSE(strip_verbatim_drive(no)) << no;
}

TEST(FsPathText, AddressesAndTheirPaths) {
  using shell::plugins::fs::address_to_path;
  using shell::plugins::fs::as_address;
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
      ASSERT_FALSE(path) << c.address << " gave " << *path;
      EXPECT_EQ(path.error(), "URL is not a valid path");
    }
  }
}

}  // namespace
