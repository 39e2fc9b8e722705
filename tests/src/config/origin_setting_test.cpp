// The start-up check of the origin build settings, over the same table the configure-time check runs.
#include "src/config/origin_setting.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

TEST(OriginSetting, StartUpRefusesWhatConfigureRefuses) {
  std::ifstream in(ORIGIN_CASES);
  ASSERT_TRUE(in) << ORIGIN_CASES;
  int cases = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    const bool accept = line.starts_with("accept ");
    ASSERT_TRUE(accept || line.starts_with("refuse ")) << line;
    const std::string text = line.substr(7);
    auto checked = vorlix_lib::check_origin_setting(text);
    EXPECT_EQ(checked.has_value(), accept) << "\"" << text << "\"" << (checked ? "" : ": " + checked.error());
    ++cases;
  }
  EXPECT_GT(cases, 0);
}

}  // namespace
