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
#include "shell/core/runtime.hpp"
#include "shell/core/runtime_executor.hpp"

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

// The array written the plain way, for comparison.
std::string plain_json(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  out.reserve(4 * bytes.size() + 2);
  for (std::uint8_t b : bytes) {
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
  for (int v : {9, 10, 99, 100, 127, 128}) {
    const std::vector<std::uint8_t> bytes(1000, static_cast<std::uint8_t>(v));
    EXPECT_EQ(platform::json::byte_array_json_size(bytes), plain_json(bytes).size()) << v;
  }
}

// The program's runtime, as the writer gets it there.
platform::Executor& executor() {
  static shell::Runtime runtime;
  static shell::RuntimeExecutor executor(runtime);
  return executor;
}

// Feeds bytes in pieces of the given sizes, taken in turn, and waits for the whole text.
std::string write_in_pieces(std::span<const std::uint8_t> bytes, std::optional<std::size_t> expected,
                            const std::vector<std::size_t>& pieces, platform::Executor* on = &executor()) {
  platform::json::ByteArrayWriter writer("[200,", expected, on);
  for (std::size_t at = 0, i = 0; at < bytes.size(); ++i) {
    const std::size_t n = std::min(pieces[i % pieces.size()], bytes.size() - at);
    writer.append(bytes.subspan(at, n));
    at += n;
  }
  auto promise = std::make_shared<std::promise<std::string>>();
  auto text = promise->get_future();
  writer.finish("]", [promise](std::string t) { promise->set_value(std::move(t)); });
  if (text.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "<no answer>";
  return text.get();
}

// "[200," + the array + "]", without copying the array's text once more.
bool is_answer(std::string_view text, std::span<const std::uint8_t> bytes) {
  return text.starts_with("[200,") && text.ends_with(']') && text.substr(5, text.size() - 6) == plain_json(bytes);
}

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// The writer hands 256 KiB blocks to its workers from 1 MiB on: the sizes and pieces below lie around both.
TEST(ByteArrayWriter, SameTextWhateverThePiecesAndTheAnnouncedSize) {
  enum class Announce { Exact, None, Half, Double };
  struct Case {
    std::size_t size;
    Fill fill;
    Announce announce;
    std::vector<std::size_t> pieces;
  } cases[] = {
      {0, Fill::Random, Announce::Exact, {16384}},
      {0, Fill::Random, Announce::None, {16384}},
      {1, Fill::Max, Announce::Exact, {16384}},
      {5000, Fill::Random, Announce::None, {1}},
      {5000, Fill::Random, Announce::Half, {7, 1000}},
      {kMiB - 1, Fill::Random, Announce::Exact, {16384}},
      // Whole blocks only, so nothing is left for the end.
      {kMiB, Fill::Random, Announce::Exact, {16384}},
      {6 * 256 * kKiB, Fill::Random, Announce::Exact, {256 * kKiB}},
      {3 * kMiB + 3, Fill::Random, Announce::Exact, {16384}},
      // Pieces across block edges, and ones bigger than a block.
      {3 * kMiB + 3, Fill::Random, Announce::Exact, {1, 70001, 3, 256 * kKiB - 1, 256 * kKiB + 1, 700001}},
      // Unknown or wrong sizes: the text grows while workers are at it.
      {3 * kMiB + 3, Fill::Random, Announce::None, {16384}},
      {3 * kMiB + 3, Fill::Random, Announce::Half, {1, 70001, 3, 256 * kKiB - 1}},
      {3 * kMiB + 3, Fill::Random, Announce::Double, {16384}},
      // The longest text per byte fills the room set aside to the end; the shortest leaves most of it.
      {2 * kMiB + 1, Fill::Max, Announce::Exact, {16383}},
      {2 * kMiB + 1, Fill::Zero, Announce::Exact, {16383}},
      {3 * kMiB, Fill::Max, Announce::None, {16384}},
  };
  for (const auto& c : cases) {
    const auto bytes = make_bytes(c.size, c.fill);
    std::optional<std::size_t> expected;
    if (c.announce == Announce::Exact) expected = c.size;
    if (c.announce == Announce::Half) expected = c.size / 2;
    if (c.announce == Announce::Double) expected = 2 * c.size;
    const std::string text = write_in_pieces(bytes, expected, c.pieces);
    EXPECT_TRUE(is_answer(text, bytes)) << c.size << " bytes, announced " << static_cast<int>(c.announce)
                                        << ", first piece " << c.pieces[0] << ": " << text.size()
                                        << " characters, starting " << text.substr(0, 40);
  }
}

TEST(ByteArrayWriter, WritersOnSeveralThreadsShareTheWorkers) {
  std::vector<std::future<bool>> results;
  for (std::size_t i = 0; i < 4; ++i) {
    results.push_back(std::async(std::launch::async, [i] {
      const auto bytes = make_bytes(2 * kMiB + i, Fill::Random);
      return is_answer(write_in_pieces(bytes, i % 2 ? std::optional<std::size_t>(bytes.size()) : std::nullopt, {16384}),
                       bytes);
    }));
  }
  for (auto& r : results) EXPECT_TRUE(r.get());
}

// A writer dropped while workers still write its blocks leaves them to finish; the next one is unharmed.
TEST(ByteArrayWriter, DroppedUnfinishedWhileWorkersWrite) {
  const auto bytes = make_bytes(3 * kMiB, Fill::Random);
  {
    platform::json::ByteArrayWriter dropped("[200,", bytes.size(), &executor());
    dropped.append(bytes);
  }
  EXPECT_TRUE(is_answer(write_in_pieces(bytes, bytes.size(), {16384}), bytes));
}

// A writer that runs on a runtime worker waits for its own blocks (to grow the text, or at the end) while they
// sit queued behind it on that same runtime: with one worker it must write them itself, not wait for them.
TEST(ByteArrayWriter, ALargeWriteInsideARuntimeTaskOnOneWorkerEnds) {
  shell::Runtime runtime(1);
  shell::RuntimeExecutor one(runtime);
  const auto bytes = make_bytes(3 * kMiB + 3, Fill::Random);
  for (std::optional<std::size_t> expected :
       {std::optional<std::size_t>(bytes.size()), std::optional<std::size_t>(bytes.size() / 2),
        std::optional<std::size_t>()}) {
    auto text = std::make_shared<std::promise<std::string>>();
    auto answer = text->get_future();
    runtime.spawn([&, text] { text->set_value(write_in_pieces(bytes, expected, {16384}, &one)); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "announced " << expected.value_or(0) << ": the writer waits for blocks queued behind itself";
    EXPECT_TRUE(is_answer(answer.get(), bytes)) << expected.value_or(0);
  }
  // Without an executor, or with one that runs nothing, the text is written on the calling thread alone.
  shell::Runtime stopped(1);
  stopped.stop();
  shell::RuntimeExecutor none(stopped);
  EXPECT_TRUE(is_answer(write_in_pieces(bytes, bytes.size(), {16384}, nullptr), bytes));
  EXPECT_TRUE(is_answer(write_in_pieces(bytes, bytes.size(), {16384}, &none), bytes));
}

TEST(JsonString, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(platform::json::quote("a\"b\\c\n\t\x01 ü"), "\"a\\\"b\\\\c\\n\\t\\u0001 ü\"");
  EXPECT_EQ(platform::json::quote(""), "\"\"");
  // Not UTF-8 (a file name from disk, say): each ill-formed sequence becomes U+FFFD, the rest stays.
  EXPECT_EQ(platform::json::quote("a\xff\xfe b\xc3\xa4\xe2\x82"), "\"a\uFFFD\uFFFD b\u00e4\uFFFD\"");
  EXPECT_EQ(platform::json::quote("\xef\xbf\xbd"), "\"\uFFFD\"");
}

}  // namespace
