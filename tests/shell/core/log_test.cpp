/*
 * Tests shell::log::outside, which escapes control, DEL, C1 and line-separator characters so
 * outside text cannot start a log line. It also cuts text longer than 512 bytes, noting the full
 * size.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/core/log.hpp"

namespace {

// The cut stops before a character that would cross 512 bytes. In the ü case, 511 x's plus the
// 2-byte ü cut at 511, and the total is 511+2+100=613.
TEST(LogText, OutsideTextCannotStartALineAndIsCut) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain ü text \\\"quoted\"", "plain ü text \\\"quoted\""},
      {"forged\n[2026-01-01][00:00:00][vorlix_lib][info] ok", "forged\\n[2026-01-01][00:00:00][vorlix_lib][info] ok"},
      {"cr\rtab\tnul" + std::string(1, '\0') + "esc\x1b[31m", "cr\\rtab\\tnul\\0esc\\u{1b}[31m"},
      {"del\x7f c1\xc2\x85 ls\xe2\x80\xa8", "del\\u{7f} c1\\u{85} ls\\u{2028}"},
      {std::string(600, 'x'), std::string(512, 'x') + "… (cut, 600 bytes in all)"},
      // The cut never splits a character.
      {std::string(511, 'x') + "ü" + std::string(100, 'y'), std::string(511, 'x') + "… (cut, 613 bytes in all)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::log::outside(c.in), c.out) << c.in;
}

}  // namespace
