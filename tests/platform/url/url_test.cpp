// Behaviour the WPT data does not pin down for us: the host text other components rely on, component views,
// relative resolution against the app's origin, origins and ports, input repair.
#include <gtest/gtest.h>

#include <string>

#include "platform/url/url.hpp"

namespace {

using platform::url::parse;

struct HostCase {
  const char* input;
  const char* host;  // nullptr: must not parse
};

// The host text as the parser writes it, which a text-based host check compares against.
TEST(UrlHost, SerializedHostTextTable) {
  const HostCase cases[] = {
      {"https://LOCALHOST:8443/x", "localhost"},
      {"https://LocalHost./", "localhost."},
      {"https://127.1/", "127.0.0.1"},
      {"https://0x7f.0.0.1/", "127.0.0.1"},
      {"https://017700000001/", "127.0.0.1"},
      {"https://2130706433/", "127.0.0.1"},
      {"https://[::1]/", "[::1]"},
      {"https://[0:0:0:0:0:0:0:1]:8080/", "[::1]"},
      {"https://[0000:0000::0001]/", "[::1]"},
      {"https://[::ffff:127.0.0.1]/", "[::ffff:7f00:1]"},
      {"https://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
      {"https://172.16.0.1/", "172.16.0.1"},
      {"https://172.020.1.1/", "172.16.1.1"},
      {"https://172.20.example.de/", "172.20.example.de"},
      {"https://10.0.0.1:443/", "10.0.0.1"},
      {"https://192.168.1.5:9/", "192.168.1.5"},
      {"https://169.254.169.254/", "169.254.169.254"},
      {"https://App.Vorlix.DE/", "app.vorlix.de"},
      {"https://faß.de/", "xn--fa-hia.de"},
      {"https://☃.net/", "xn--n3h.net"},  // valid under UTS #46, refused by IDNA2008 alone
      {"https://xn--n3h.net/", "xn--n3h.net"},
      {"https://ＥＸＡＭＰＬＥ。com/", "example.com"},
      {"https://%65xample.com/", "example.com"},
      {"https://under_score.de/", "under_score.de"},
      {"https://-lead.trail-.de/", "-lead.trail-.de"},
      {"https://ex ample.com/", nullptr},
      {"https://a.xn--pokxncvks/", nullptr},
      {"https://1.2.3.256/", nullptr},
      {"https://1.2.3.4.5/", nullptr},
      {"https://foo.09/", nullptr},
      {"https://[::1/", nullptr},
      {"https://%zz.de/", nullptr},
      {"https://%C3%28.de/", nullptr},  // invalid UTF-8 after decoding
      {"https:///", nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    if (!c.host) {
      EXPECT_FALSE(url) << c.input << " gave " << (url ? url->href() : "");
      continue;
    }
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->host(), c.host) << c.input;
  }
}

TEST(UrlComponents, ViewsIntoTheSerialization) {
  auto url = parse("HTTPS://user:pa%20ss@App.Example.de:8443/a/./b/../c?q=1&r#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://user:pa%20ss@app.example.de:8443/a/c?q=1&r#frag");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->username(), "user");
  EXPECT_EQ(url->password(), "pa%20ss");
  EXPECT_EQ(url->host(), "app.example.de");
  EXPECT_EQ(url->host_with_port(), "app.example.de:8443");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->port_text(), "8443");
  EXPECT_EQ(url->pathname(), "/a/c");
  EXPECT_EQ(url->search(), "?q=1&r");
  EXPECT_EQ(url->hash(), "#frag");
  EXPECT_EQ(url->origin(), "https://app.example.de:8443");

  // A copy and a move keep valid views: the components are offsets, not pointers.
  platform::url::Url copy = *url;
  platform::url::Url moved = std::move(*url);
  EXPECT_EQ(copy.pathname(), "/a/c");
  EXPECT_EQ(moved.host(), "app.example.de");
  EXPECT_EQ(copy, moved);
}

TEST(UrlComponents, EmptyAndNullQueryAndFragment) {
  auto url = parse("https://x.de/p?#");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://x.de/p?#");
  EXPECT_EQ(url->search(), "");
  EXPECT_EQ(url->hash(), "");
  EXPECT_EQ(url->query(), "");
  EXPECT_EQ(url->fragment(), "");
  auto bare = parse("https://x.de/p");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->query());
  EXPECT_FALSE(bare->fragment());

  auto opaque = parse("mailto:someone@example.com?subject=hi");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_FALSE(opaque->has_host());
  EXPECT_EQ(opaque->pathname(), "someone@example.com");
  EXPECT_EQ(opaque->search(), "?subject=hi");

  auto file = parse("file:///tmp/x");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->has_host());  // empty, not null
  EXPECT_EQ(file->host(), "");
}

TEST(UrlRelative, AppRelativeAddressesAgainstTheOrigin) {
  auto base = parse("https://app.vorlix.de/");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"quick/", "https://app.vorlix.de/quick/"},         {"index.html", "https://app.vorlix.de/index.html"},
      {"INDEX.HTML", "https://app.vorlix.de/INDEX.HTML"}, {"./index.html", "https://app.vorlix.de/index.html"},
      {"../../up", "https://app.vorlix.de/up"},           {"//other.de/x", "https://other.de/x"},
      {"\\\\other.de\\x", "https://other.de/x"},          {"?q", "https://app.vorlix.de/?q"},
      {"vorlix://open/item", "vorlix://open/item"},
  };
  for (const auto& [input, expected] : cases) {
    auto url = parse(input, &*base);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->href(), expected) << input;
  }
  auto opaque_base = parse("mailto:x@y.z");
  ASSERT_TRUE(opaque_base);
  EXPECT_FALSE(parse("rel", &*opaque_base));
  EXPECT_FALSE(parse("rel"));
  auto fragment = parse("#top", &*opaque_base);
  ASSERT_TRUE(fragment);
  EXPECT_EQ(fragment->href(), "mailto:x@y.z#top");
}

TEST(UrlOrigin, TupleAndOpaqueOrigins) {
  auto a = parse("https://vorlix.de/x");
  auto b = parse("https://user:pw@VORLIX.de:443/y?z#w");
  auto other_port = parse("https://vorlix.de:8443/");
  auto plain = parse("http://vorlix.de/");
  auto sub = parse("https://app.vorlix.de/");
  auto blob = parse("blob:https://vorlix.de/uuid");
  auto data = parse("data:text/plain,x");
  auto file = parse("file:///x");
  ASSERT_TRUE(a && b && other_port && plain && sub && blob && data && file);
  EXPECT_TRUE(a->same_origin(*b));
  EXPECT_FALSE(a->same_origin(*other_port));
  EXPECT_FALSE(a->same_origin(*plain));
  EXPECT_FALSE(a->same_origin(*sub));
  EXPECT_TRUE(a->same_origin(*blob));
  EXPECT_EQ(blob->origin(), "https://vorlix.de");
  EXPECT_EQ(data->origin(), "null");
  EXPECT_EQ(file->origin(), "null");
  EXPECT_FALSE(data->same_origin(*data));  // opaque origins equal only themselves as objects
  EXPECT_FALSE(file->same_origin(*file));
}

TEST(UrlPort, DefaultsAndLimits) {
  EXPECT_EQ(platform::url::default_port("http"), 80);
  EXPECT_EQ(platform::url::default_port("https"), 443);
  EXPECT_EQ(platform::url::default_port("ws"), 80);
  EXPECT_EQ(platform::url::default_port("wss"), 443);
  EXPECT_EQ(platform::url::default_port("ftp"), 21);
  EXPECT_EQ(platform::url::default_port("file"), std::nullopt);
  EXPECT_EQ(platform::url::default_port("HTTPS"), std::nullopt);  // schemes arrive lower-cased

  auto explicit_default = parse("https://x.de:00443/");
  ASSERT_TRUE(explicit_default);
  EXPECT_EQ(explicit_default->port(), std::nullopt);
  EXPECT_EQ(explicit_default->port_or_default(), 443);
  EXPECT_EQ(explicit_default->href(), "https://x.de/");
  auto non_special = parse("sc://x.de/");
  ASSERT_TRUE(non_special);
  EXPECT_EQ(non_special->port_or_default(), 0);
  auto max = parse("https://x.de:65535/");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->port(), 65535);
  EXPECT_FALSE(parse("https://x.de:65536/"));
  EXPECT_FALSE(parse("https://x.de:000000000000000065536/"));
  EXPECT_FALSE(parse("https://x.de:8o/"));
}

TEST(UrlInput, RepairsWhitespaceAndInvalidUtf8) {
  auto url = parse("  \t https://x.de/a\tb\nc \x01");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://x.de/abc");
  // Bytes that are no UTF-8 stand for U+FFFD, as a decoder with replacement gives them.
  auto bad = parse("https://x.de/\xFF\xC3?\xED\xA0\x80");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(bad->search(), "?%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(parse("https://x\xFF.de/"));
}

TEST(UrlScheme, LowerCasedAndSpecialness) {
  auto url = parse("VORLIX://Open/Item");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "vorlix");
  EXPECT_FALSE(url->is_special());
  EXPECT_EQ(url->host(), "Open");  // opaque hosts keep their case
  EXPECT_TRUE(platform::url::is_special_scheme("wss"));
  EXPECT_FALSE(platform::url::is_special_scheme("blob"));
}

}  // namespace
