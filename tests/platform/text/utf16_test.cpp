#include "platform/text/utf16.hpp"

#include <gtest/gtest.h>

namespace {

using platform::text::to_utf16;
using platform::text::to_utf8;
using platform::text::utf16_length;

struct Utf8Case {
  const char* name;
  std::string_view utf8;
  std::u16string_view utf16;
};

class Utf8ToUtf16 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16, ConvertsAndCounts) {
  const auto& c = GetParam();
  EXPECT_EQ(to_utf16(c.utf8), c.utf16);
  EXPECT_EQ(utf16_length(c.utf8), c.utf16.size());
}

// Ill-formed input becomes one U+FFFD per maximal subpart.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToUtf16,
                         testing::Values(Utf8Case{"empty", "", u""}, Utf8Case{"ascii", "aZ~", u"aZ~"},
                                         Utf8Case{"two_byte", "\xC3\xA9", u"\u00E9"},
                                         Utf8Case{"three_byte", "\xE2\x82\xAC", u"\u20AC"},
                                         Utf8Case{"largest_bmp", "\xEF\xBF\xBF", u"\uFFFF"},
                                         Utf8Case{"astral_pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
                                         Utf8Case{"largest_scalar", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                                         Utf8Case{"lone_continuation", "a\x80z", u"a\uFFFDz"},
                                         Utf8Case{"overlong_two_byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
                                         Utf8Case{"overlong_three_byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
                                         Utf8Case{"encoded_surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                                         Utf8Case{"above_max", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                                         Utf8Case{"truncated_then_ascii",
                                                  "\xE2\x82"
                                                  "A",
                                                  u"\uFFFDA"},
                                         Utf8Case{"truncated_at_end", "\xF0\x9F\x98", u"\uFFFD"},
                                         Utf8Case{"invalid_lead", "\xFF\xF5", u"\uFFFD\uFFFD"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16ToUtf8, RoundTripsWellFormedText) {
  std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  EXPECT_EQ(to_utf8(to_utf16(text)), text);
  EXPECT_EQ(to_utf8(u""), "");
}

TEST(Utf16ToUtf8, RefusesUnpairedSurrogates) {
  for (std::u16string_view bad : {u"\xD83D",
                                  u"a\xD83D"
                                  u"b",
                                  u"\xDE00", u"\xDE00\xD83D", u"\xD83D\xD83D\xDE00"}) {
    EXPECT_EQ(to_utf8(bad), std::nullopt) << testing::PrintToString(std::u16string(bad));
  }
}

}  // namespace
