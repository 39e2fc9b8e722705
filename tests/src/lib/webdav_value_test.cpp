/*
 * Checks that webdav_result_value keeps the body as one raw byte array and that expanding it gives
 * the same "[status,[bytes…]]" text as encoding the body directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/json/byte_array.hpp"
#include "shell/bridge/byte_refs.hpp"
#include "src/lib/webdav_value.hpp"

namespace {

using vorlix_lib::WebdavResult;

// The page must see the text the answer always had: [status,[bytes…]], whatever the body's size.
TEST(WebdavValue, IsTheResultsJsonWithTheBodyRaw) {
  // Sizes cover empty, one byte, both sides of 4096, and just over one mebibyte.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{(1 << 20) + 3}}) {
    WebdavResult result{207, std::vector<std::uint8_t>(size)};
    // A varying byte pattern, so a dropped or reordered byte changes the expected text.
    for (std::size_t i = 0; i < size; ++i) result.body[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const std::string json = "[207," + platform::json::byte_array_json(result.body) + "]";
    const auto value = vorlix_lib::webdav_result_value(result);
    ASSERT_EQ(value.bytes.size(), 1u) << size;
    EXPECT_EQ(value.bytes[0], result.body) << size;
    EXPECT_EQ(shell::bridge::expand_byte_arrays(value), json) << size;
  }
}

}  // namespace
