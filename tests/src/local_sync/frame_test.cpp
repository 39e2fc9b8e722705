/*
 * Tests the local-sync frame codec and the HTTP request-head reader. A frame is a 4-byte
 * big-endian length, a type byte and the payload. decode_frame gives NeedMore until a whole frame
 * is there. It gives FrameError once a complete header announces more than MAX_FRAME_LEN.
 * Otherwise it gives the frame plus the bytes consumed, leaving later bytes for the next call.
 * read_request_head gives the method and the Content-Length, and find_header_end gives the offset
 * of the blank line.
 */
#include <gtest/gtest.h>

#include <random>
#include <variant>

#include "src/local_sync/frame.hpp"
#include "src/local_sync/http_request.hpp"

namespace {

using namespace vorlix_lib::local_sync;
using Bytes = std::vector<std::uint8_t>;

// Length most significant byte first, then the type. For example, header(2, 1) is {0,0,0,2,1}.
Bytes header(std::uint32_t length, std::uint8_t type) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), type};
}

TEST(FrameCodec, DecodeJudgesTheLengthOnlyOnceTheTypeByteIsThere) {
  struct Case {
    Bytes input;
    const char* expect;  // "more", an error text, or "frame"
  };
  // Four bytes of 0xFF stay NeedMore because the length is judged only once the fifth byte
  // arrives. {4,0,0,0} is 0x04000000 = 67,108,864, the limit itself, so it is accepted.
  const Case cases[] = {
      {{}, "more"},
      {{0, 0, 0}, "more"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "more"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 1}, "Frame-Größe 4294967295 übersteigt das 64-MB-Limit"},
      {{4, 0, 0, 1, 1}, "Frame-Größe 67108865 übersteigt das 64-MB-Limit"},
      {{4, 0, 0, 0, 1}, "more"},  // exactly the limit: waits for the payload
      {{0, 0, 0, 2, 9, 'a'}, "more"},
      {{0, 0, 0, 0, 7}, "frame"},
  };
  for (const auto& c : cases) {
    auto result = decode_frame(c.input);
    const std::string expect = c.expect;
    if (expect == "more") {
      EXPECT_TRUE(std::holds_alternative<NeedMore>(result)) << c.input.size();
    } else if (expect == "frame") {
      ASSERT_TRUE(std::holds_alternative<DecodedFrame>(result));
    } else {
      ASSERT_TRUE(std::holds_alternative<FrameError>(result));
      EXPECT_EQ(std::get<FrameError>(result).text, expect);
    }
  }
  // A zero-length frame consumes exactly its 5 header bytes.
  auto empty = std::get<DecodedFrame>(decode_frame(Bytes{0, 0, 0, 0, 7}));
  EXPECT_EQ(empty.frame.frame_type, 7);
  EXPECT_TRUE(empty.frame.body.empty());
  EXPECT_EQ(empty.consumed, 5u);
}

TEST(FrameCodec, FramesBackToBackAndAPartialTail) {
  // The buffer holds "hi" as type 1 (7 bytes), "!" as type 5 (6 bytes) and three stray bytes.
  // Decoding from each consumed offset walks the frames in order, and the stray tail yields
  // NeedMore.
  Bytes buffer = header(2, 1);
  buffer.insert(buffer.end(), {'h', 'i'});
  auto second = header(1, 5);
  second.push_back('!');
  buffer.insert(buffer.end(), second.begin(), second.end());
  buffer.insert(buffer.end(), {0, 0, 0});
  const Bytes before = buffer;

  auto first = std::get<DecodedFrame>(decode_frame(buffer));
  // decode_frame leaves its input unchanged.
  EXPECT_EQ(buffer, before);
  EXPECT_EQ(first.consumed, 7u);
  EXPECT_EQ(first.frame.body, (Bytes{'h', 'i'}));
  auto next = std::get<DecodedFrame>(decode_frame(std::span(buffer).subspan(first.consumed)));
  EXPECT_EQ(next.frame.frame_type, 5);
  EXPECT_EQ(next.frame.body, Bytes{'!'});
  EXPECT_TRUE(
      std::holds_alternative<NeedMore>(decode_frame(std::span(buffer).subspan(first.consumed + next.consumed))));
}

TEST(FrameCodec, TheLimitIsExactlySixtyFourMebibytes) {
  Bytes payload(MAX_FRAME_LEN, 0xAB);
  auto frame = encode_frame(3, payload);
  ASSERT_TRUE(frame);
  // 67,108,869 is the 64 MiB payload plus the 5 header bytes.
  EXPECT_EQ(frame->size(), 67'108'869u);
  EXPECT_EQ(Bytes(frame->begin(), frame->begin() + 5), header(67'108'864, 3));
  // One byte short of the whole frame is still NeedMore.
  EXPECT_TRUE(std::holds_alternative<NeedMore>(decode_frame(std::span(*frame).first(frame->size() - 1))));
  auto decoded = std::get<DecodedFrame>(decode_frame(*frame));
  EXPECT_EQ(decoded.consumed, 67'108'869u);
  EXPECT_EQ(decoded.frame.body.size(), MAX_FRAME_LEN);

  // One byte over the limit makes encode_frame refuse and return an error text instead of a frame.
  payload.push_back(0);
  auto refused = encode_frame(6, payload);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Frame überschreitet die maximale Größe von 64 MB");
}

TEST(FrameCodec, EncodeWritesLengthTypeAndPayload) {
  EXPECT_EQ(*encode_frame(6, {}), (Bytes{0, 0, 0, 0, 6}));
  const Bytes abc{'a', 'b', 'c'};
  EXPECT_EQ(*encode_frame(6, abc), (Bytes{0, 0, 0, 3, 6, 0x61, 0x62, 0x63}));
}

// Any type and payload within the limit comes back from decode as it went into encode.
TEST(FrameCodec, RoundTripProperty) {
  // A fixed seed makes each run draw the same cases.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> small(0, 300);
  for (int run = 0; run < 2000; ++run) {
    const auto type = static_cast<std::uint8_t>(byte(random));
    const std::size_t size =
        run % 100 == 0 ? std::uniform_int_distribution<std::size_t>(0, 1 << 20)(random) : small(random);
    Bytes payload(size);
    for (auto& b : payload) b = static_cast<std::uint8_t>(byte(random));
    auto frame = encode_frame(type, payload);
    ASSERT_TRUE(frame);
    // Trailing bytes belong to whatever follows and change nothing.
    Bytes buffer = *frame;
    // run % 4 appends 0 to 3 trailing bytes.
    for (int i = run % 4; i > 0; --i) buffer.push_back(static_cast<std::uint8_t>(byte(random)));
    auto decoded = decode_frame(buffer);
    ASSERT_TRUE(std::holds_alternative<DecodedFrame>(decoded));
    const auto& got = std::get<DecodedFrame>(decoded);
    ASSERT_EQ(got.frame.frame_type, type);
    ASSERT_EQ(got.frame.body, payload);
    ASSERT_EQ(got.consumed, frame->size());
  }
}

TEST(FrameCodec, EventForm) {
  // The body is written as a JSON array of numbers, including an empty one.
  EXPECT_EQ((LocalSyncFrame{0, {}}).serialize(), R"({"frame_type":0,"body":[]})");
  EXPECT_EQ((LocalSyncFrame{1, {65, 66}}).serialize(), R"({"frame_type":1,"body":[65,66]})");
  EXPECT_EQ((LocalSyncFrame{255, {0, 255}}).serialize(), R"({"frame_type":255,"body":[0,255]})");
}

// Runs the text through read_request_head and keeps only the parsed Content-Length.
std::uint64_t length_of(const std::string& header_text) {
  return read_request_head(std::span(reinterpret_cast<const std::uint8_t*>(header_text.data()), header_text.size()))
      .content_length;
}

TEST(HttpRequestHead, ContentLengthReading) {
  struct Case {
    const char* lines;
    std::uint64_t expect;
  };
  // Going by these cases, a value must be digits with an optional leading plus, trimmed of
  // whitespace. Signs, commas, words, hex and empty values give 0, while text after a second colon
  // is dropped. The last of several headers wins, and a bad last one gives 0. 2^64-1 is kept, and
  // one more overflows to 0.
  const Case cases[] = {
      {"Content-Length: 12", 12},
      {"content-length:+0012", 12},
      {"CONTENT-LENGTH: 7 ", 7},
      {"Content-Length:\t\xE3\x80\x80"
       "9\xC2\xA0",
       9},  // Unicode White_Space at both ends
      {"Content-Length: -1", 0},
      {"Content-Length: 1,2", 0},
      {"Content-Length: 5 bytes", 0},
      {"Content-Length: 0x10", 0},
      {"Content-Length: ", 0},
      {"Content-Length: +", 0},
      {"Content-Length : 5", 0},  // a space before the colon: not a counting line
      {"Content-Length: 15:30", 15},
      {"Content-Length: 10\r\nContent-Length: 20", 20},
      {"Content-Length: 20\r\nContent-Length: x", 0},
      {"Content-Length: 18446744073709551615", 18446744073709551615u},
      {"Content-Length: 18446744073709551616", 0},
      {"Transfer-Encoding: chunked", 0},
      {"X-Content-Length: 4", 0},
  };
  // Each case is put after a request line so it is read as a header line.
  for (const auto& c : cases) EXPECT_EQ(length_of(std::string("POST / HTTP/1.1\r\n") + c.lines), c.expect) << c.lines;
  // The request line itself never counts, and lines may end in LF alone.
  EXPECT_EQ(length_of("Content-Length: 3\nContent-Length: 4"), 4u);
}

TEST(HttpRequestHead, MethodAndHeaderEnd) {
  auto head = [](std::string text) {
    return read_request_head(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).method;
  };
  EXPECT_EQ(head("GET /x HTTP/1.0"), "GET");
  EXPECT_EQ(head("OPTIONS\t* HTTP/1.1\r\nHost: a"), "OPTIONS");
  // A bare method with no line end still yields the method.
  EXPECT_EQ(head("POST"), "POST");
  const std::string text = "GET / HTTP/1.1\r\n\r\nbody\r\n\r\n";
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // 14 is the offset of the first \r\n\r\n, right after the 14 characters of "GET / HTTP/1.1". The
  // second blank line inside the body is never reached.
  EXPECT_EQ(find_header_end(bytes), 14u);
  // The first 17 bytes stop one short of the full \r\n\r\n (14 + 4 = 18), so no end is found.
  EXPECT_FALSE(find_header_end(bytes.first(17)));
}

}  // namespace
