#include <gtest/gtest.h>

#include <vector>

#include "platform/json/byte_array.hpp"
#include "platform/json/json_text.hpp"

namespace {

TEST(ByteArrayJson, WritesEveryValueAndExactSize) {
  EXPECT_EQ(platform::json::byte_array_json({}), "[]");
  const std::vector<std::uint8_t> one{7};
  EXPECT_EQ(platform::json::byte_array_json(one), "[7]");
  std::vector<std::uint8_t> all(256);
  std::string expected = "[";
  for (int i = 0; i < 256; ++i) {
    all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    expected += std::to_string(i) + (i == 255 ? "]" : ",");
  }
  const std::string text = platform::json::byte_array_json(all);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(platform::json::byte_array_json_size(all), text.size());
}

TEST(ByteArrayJson, AppendsAfterExistingText) {
  std::string out = "{\"data\":";
  const std::vector<std::uint8_t> bytes{255, 0, 10};
  platform::json::append_byte_array(out, bytes);
  EXPECT_EQ(out, "{\"data\":[255,0,10]");
}

TEST(JsonString, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(platform::json::quote("a\"b\\c\n\t\x01 ü"), "\"a\\\"b\\\\c\\n\\t\\u0001 ü\"");
  EXPECT_EQ(platform::json::quote(""), "\"\"");
}

}  // namespace
