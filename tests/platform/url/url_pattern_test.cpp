// The program's use of URL patterns: origin patterns compiled once with the search/hash/path adjustment, then
// tested on every page address.
#include <gtest/gtest.h>

#include <string>

#include "platform/url/url_pattern.hpp"

namespace {

using platform::url::CompileOptions;
using platform::url::Component;
using platform::url::UrlPattern;

constexpr CompileOptions kAdjusted{.wildcard_empty_search_hash_path = true};

struct Case {
  const char* address;
  bool admitted;
};

class OriginPattern : public ::testing::TestWithParam<const char*> {};

// "https://vorlix.de/*" and "https://vorlix.de/**": any path, search, hash, user name and password; only the
// default port; exactly that host.
TEST_P(OriginPattern, AdmitsExactlyTheOriginOnItsDefaultPort) {
  auto pattern = UrlPattern::compile(GetParam(), std::nullopt, kAdjusted);
  ASSERT_TRUE(pattern) << pattern.error();
  const Case cases[] = {
      {"https://vorlix.de", true},
      {"https://vorlix.de/", true},
      {"https://vorlix.de/a/b/c.html", true},
      {"https://vorlix.de/a?x=1&y#frag", true},
      {"https://vorlix.de/?", true},
      {"https://vorlix.de/#", true},
      {"https://user:secret@vorlix.de/x", true},
      {"https://VORLIX.DE/x", true},
      {"https://vorlix.de:443/x", true},
      {"https://vorlix.de./x", false},
      {"https://vorlix.de:8443/x", false},
      {"https://vorlix.de:80/x", false},
      {"http://vorlix.de/x", false},
      {"wss://vorlix.de/x", false},
      {"https://app.vorlix.de/x", false},
      {"https://evilvorlix.de/x", false},
      {"https://vorlix.de.evil.com/x", false},
      {"https://evil.com/vorlix.de/", false},
      {"https://evil.com/?https://vorlix.de/", false},
      {"not a url", false},
      {"/relative/only", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pattern->test(c.address), c.admitted) << GetParam() << " on " << c.address;
    auto url = platform::url::parse(c.address);
    if (url) {
      EXPECT_EQ(pattern->test(*url), c.admitted) << GetParam() << " on parsed " << c.address;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SingleAndDoubleStar, OriginPattern,
                         ::testing::Values("https://vorlix.de/*", "https://vorlix.de/**"));

// The adjustment matters where a pattern leaves search, hash or path empty, or writes the path "/".
TEST(UrlPatternAdjustment, EmptyPartsBecomeWildcards) {
  struct AdjustCase {
    const char* pattern;
    const char* address;
    bool plain, adjusted;
  };
  const AdjustCase cases[] = {
      {"https://vorlix.de/", "https://vorlix.de/deep/path", false, true},
      {"https://vorlix.de/", "https://vorlix.de/", true, true},
      {"https://vorlix.de/?", "https://vorlix.de/?q=1", false, true},
      {"https://vorlix.de/x#", "https://vorlix.de/x#top", false, true},
      {"https://vorlix.de/x?a#b", "https://vorlix.de/x?a#b", true, true},
      {"https://vorlix.de/x?a#b", "https://vorlix.de/x?c#b", false, false},  // a given search stays exact
      {"https://vorlix.de/x?a#b", "https://vorlix.de/y?a#b", false, false},
  };
  for (const auto& c : cases) {
    auto plain = UrlPattern::compile(c.pattern);
    auto adjusted = UrlPattern::compile(c.pattern, std::nullopt, kAdjusted);
    ASSERT_TRUE(plain && adjusted) << c.pattern;
    EXPECT_EQ(plain->test(c.address), c.plain) << c.pattern << " on " << c.address;
    EXPECT_EQ(adjusted->test(c.address), c.adjusted) << c.pattern << " adjusted, on " << c.address;
  }
  auto adjusted = UrlPattern::compile("https://vorlix.de/", std::nullopt, kAdjusted);
  ASSERT_TRUE(adjusted);
  EXPECT_EQ(adjusted->pattern(Component::pathname), "*");
  EXPECT_EQ(adjusted->pattern(Component::search), "*");
  EXPECT_EQ(adjusted->pattern(Component::hash), "*");
  EXPECT_EQ(adjusted->pattern(Component::port), "");
  EXPECT_EQ(adjusted->pattern(Component::username), "*");
}

TEST(UrlPatternCompile, Failures) {
  EXPECT_FALSE(UrlPattern::compile("/no/protocol"));
  EXPECT_FALSE(UrlPattern::compile("/x", "not a base"));
  EXPECT_FALSE(UrlPattern::compile("https://vorlix.de/(unclosed"));
  EXPECT_FALSE(UrlPattern::compile("https://vorlix.de/:a/:a"));  // duplicate group name
  EXPECT_FALSE(UrlPattern::compile("https://vorlix.de/([)"));    // invalid regular expression
  EXPECT_FALSE(UrlPattern::compile("https://bad host/"));
}

// Components with regexp groups run through std::regex, the others through the part-list matcher; both must give
// the same groups.
TEST(UrlPatternMatch, GroupsFromBothMatchers) {
  auto named = UrlPattern::compile("https://:sub.vorlix.de/items/:id/*");
  auto regexp = UrlPattern::compile("https://(\\w+).vorlix.de/items/(\\d+)/*");
  ASSERT_TRUE(named && regexp);
  auto a = named->exec("https://app.vorlix.de/items/42/x/y");
  auto b = regexp->exec("https://app.vorlix.de/items/42/x/y");
  ASSERT_TRUE(a && b);
  ASSERT_EQ((*a)[Component::hostname].groups.size(), 1u);
  EXPECT_EQ((*a)[Component::hostname].groups[0].second, "app");
  EXPECT_EQ((*b)[Component::hostname].groups[0].second, "app");
  ASSERT_EQ((*a)[Component::pathname].groups.size(), 2u);
  EXPECT_EQ((*a)[Component::pathname].groups[0].first, "id");
  EXPECT_EQ((*a)[Component::pathname].groups[0].second, "42");
  EXPECT_EQ((*a)[Component::pathname].groups[1].second, "x/y");
  EXPECT_EQ((*b)[Component::pathname].groups[0].second, "42");
  EXPECT_EQ((*b)[Component::pathname].groups[1].second, "x/y");
  EXPECT_FALSE(regexp->test("https://app.vorlix.de/items/4x2/z"));
  EXPECT_TRUE(regexp->has_regexp_groups());
  EXPECT_FALSE(named->has_regexp_groups());

  // Optional and repeated segments, with the empty iteration rule: "/:p*" takes "", "/a" or "/a/b".
  auto repeated = UrlPattern::compile("https://x.de/files/:p*");
  ASSERT_TRUE(repeated);
  auto none = repeated->exec("https://x.de/files");
  auto many = repeated->exec("https://x.de/files/a/b");
  ASSERT_TRUE(none && many);
  EXPECT_EQ((*none)[Component::pathname].groups[0].second, std::nullopt);
  EXPECT_EQ((*many)[Component::pathname].groups[0].second, "a/b");
  EXPECT_FALSE(repeated->test("https://x.de/filesx"));
}

// A huge address must not exhaust the stack in either matcher: past their limits the test counts as no match.
TEST(UrlPatternMatch, HugeAddressesEndWithoutCrashing) {
  std::string path;
  for (int i = 0; i < 200000; ++i) path += "/a";
  auto repeated = UrlPattern::compile("https://x.de/:p*");
  auto regexp = UrlPattern::compile("https://x.de/(a.*)");
  auto origin = UrlPattern::compile("https://x.de/**", std::nullopt, kAdjusted);
  ASSERT_TRUE(repeated && regexp && origin);
  const std::string address = "https://x.de" + path;
  EXPECT_FALSE(repeated->test(address));
  EXPECT_FALSE(regexp->test(address));
  EXPECT_TRUE(origin->test(address));  // the origin patterns need no backtracking
  EXPECT_TRUE(repeated->test("https://x.de/a/a/a"));
}

}  // namespace
