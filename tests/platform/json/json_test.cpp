/*
 * Tests the JSON helpers: byte arrays written as arrays of decimal numbers, together with a size
 * prediction that must match the written length; string quoting that escapes controls and replaces
 * ill-formed UTF-8 with U+FFFD; and the scanner's number accessors and member lookup. A plain
 * reference writer is used to check the size prediction over many lengths and fills.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "platform/json/byte_array.hpp"
#include "platform/json/json_text.hpp"
#include "platform/json/scan.hpp"

namespace {

TEST(ByteArrayJson, WritesEveryValueAndExactSize) {
  EXPECT_EQ(platform::json::byte_array_json({}), "[]");
  const std::vector<std::uint8_t> one{7};
  EXPECT_EQ(platform::json::byte_array_json(one), "[7]");
  // All 256 values cover one-, two- and three-digit numbers, and the predicted size must equal the
  // written length.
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
  // Appends after the existing text and keeps it.
  platform::json::append_byte_array(out, bytes);
  EXPECT_EQ(out, "{\"data\":[255,0,10]");
}

// The array written the plain way, for comparison.
std::string plain_json(std::span<const std::uint8_t> bytes) {
  // Each byte needs at most three digits plus a comma, so 4n+2 bounds the length; the last comma
  // is dropped, and an empty span gives "[]".
  std::string out = "[";
  out.reserve(4 * bytes.size() + 2);
  for (std::uint8_t b : bytes) {
    // Higher digits are written only when needed, so there are no leading zeros: 7 gives "7", 40
    // gives "40" and 255 gives "255".
    if (b >= 100) out += static_cast<char>('0' + b / 100);
    if (b >= 10) out += static_cast<char>('0' + b / 10 % 10);
    out += static_cast<char>('0' + b % 10);
    out += ',';
  }
  if (!bytes.empty()) out.pop_back();
  return out + "]";
}

enum class Fill { Random, Max, Zero };

std::vector<std::uint8_t> make_bytes(std::size_t size, Fill fill) {
  std::vector<std::uint8_t> bytes(size, fill == Fill::Max ? 255 : 0);
  if (fill == Fill::Random) {
    // Seeding with the size makes each length repeatable; Max gives every byte three digits and
    // Zero gives every byte one.
    std::mt19937 random(static_cast<unsigned>(size));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  }
  return bytes;
}

TEST(ByteArrayJson, SizeCountsDigitsAtEveryLengthAndValue) {
  // Lengths around the sixteen-byte steps and the 127-step rounds the count is taken in.
  for (std::size_t size : {1u, 15u, 16u, 17u, 2031u, 2032u, 2033u, 4065u, 70000u}) {
    for (Fill fill : {Fill::Random, Fill::Max, Fill::Zero}) {
      const auto bytes = make_bytes(size, fill);
      EXPECT_EQ(platform::json::byte_array_json_size(bytes), plain_json(bytes).size()) << size;
    }
  }
  // Values on each side of the digit-count steps, 9/10 and 99/100, and of 127/128.
  for (int v : {9, 10, 99, 100, 127, 128}) {
    const std::vector<std::uint8_t> bytes(1000, static_cast<std::uint8_t>(v));
    EXPECT_EQ(platform::json::byte_array_json_size(bytes), plain_json(bytes).size()) << v;
  }
}

TEST(JsonString, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(platform::json::quote("a\"b\\c\n\t\x01 ü"), "\"a\\\"b\\\\c\\n\\t\\u0001 ü\"");
  EXPECT_EQ(platform::json::quote(""), "\"\"");
  // Not UTF-8 (a file name from disk, say): each ill-formed sequence becomes U+FFFD, the rest stays.
  EXPECT_EQ(platform::json::quote("a\xff\xfe b\xc3\xa4\xe2\x82"), "\"a\uFFFD\uFFFD b\u00e4\uFFFD\"");
  EXPECT_EQ(platform::json::quote("\xef\xbf\xbd"), "\"\uFFFD\"");
}

}  // namespace

TEST(JsonScan, NumbersAreReadOnlyWhereTheyFit) {
  namespace js = platform::json::scan;
  struct Case {
    const char* text;
    std::optional<std::uint64_t> u;
    std::optional<std::int64_t> i;
    std::optional<double> d;
  };
  // unsigned_integer answers only for integers without a fraction or exponent that fit in uint64,
  // so "-0" is not unsigned but is integer 0. A value past double range such as 1e400 has no
  // number, and a string or boolean gives no number of any kind.
  const Case cases[] = {
      {"0", 0, 0, 0.0},
      {"-0", std::nullopt, 0, -0.0},
      {"42", 42, 42, 42.0},
      {"-7", std::nullopt, -7, -7.0},
      {"1.0", std::nullopt, std::nullopt, 1.0},
      {"2e3", std::nullopt, std::nullopt, 2000.0},
      {"18446744073709551615", UINT64_MAX, std::nullopt, 18446744073709551615.0},
      {"18446744073709551616", std::nullopt, std::nullopt, 18446744073709551616.0},
      {"9223372036854775808", 9223372036854775808u, std::nullopt, 9223372036854775808.0},
      {"-9223372036854775808", std::nullopt, INT64_MIN, -9223372036854775808.0},
      {"1e400", std::nullopt, std::nullopt, std::nullopt},
      {"\"5\"", std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = js::parse_value(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(js::unsigned_integer(*v), c.u) << c.text;
    EXPECT_EQ(js::integer(*v), c.i) << c.text;
    EXPECT_EQ(js::number(*v), c.d) << c.text;
  }
}

TEST(JsonScan, FindGivesTheLastOfARepeatedKey) {
  namespace js = platform::json::scan;
  // With a repeated key, find returns the last value, 3, and a missing key gives nullptr.
  auto v = js::parse_value(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  auto members = js::members(*v);
  ASSERT_TRUE(members);
  ASSERT_NE(js::find(*members, "a"), nullptr);
  EXPECT_EQ(js::find(*members, "a")->text, "3");
  EXPECT_EQ(js::find(*members, "c"), nullptr);
}
