#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/text/debug_quote.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace {

struct RepairCase {
  std::string_view in;
  bool valid;
  std::string_view lossy;
};

// The check and the repair agree: valid text comes back unchanged, anything else gets one U+FFFD per maximal
// ill-formed subpart.
TEST(TextUtf8, CheckAndRepairAgree) {
  const RepairCase cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", true, "\xEF\xBF\xBD"},  // a real U+FFFD is text like any other
      {"a\x80z", false, "a\xEF\xBF\xBDz"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE0\x80\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82"
       "A",
       false,
       "\xEF\xBF\xBD"
       "A"},
      {"\xF0\x9F\x98", false, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(platform::text::is_valid_utf8(c.in), c.valid);
    EXPECT_EQ(platform::text::lossy_utf8(c.in), c.lossy);
  }
}

TEST(TextWhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},             // no-break space, ideographic space
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width space is no White_Space
      {"\x85x", "\x85x"},                          // a lone byte 0x85 is not U+0085
      {"\xC2\x85x\xC2\x85", "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(platform::text::trim_white_space(in), out) << in;
}

TEST(TextDebugQuote, EscapesAsRustsDebugForm) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"C:\\a \"b\"", R"("C:\\a \"b\"")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string_view("\0\x1b\x7f", 3), R"("\0\u{1b}\u{7f}")"},
      {"\xC2\x85", R"("\u{85}")"},
      {"\xC3\xBC\xF0\x9F\x98\x80", "\"\xC3\xBC\xF0\x9F\x98\x80\""},
      {"a\xFFz", "\"a\xFFz\""},  // ill-formed bytes stay as they are
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(platform::text::debug_quote(in), out);
}

}  // namespace
