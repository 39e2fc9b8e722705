/*
 * Tests ArgReader, which reads named command arguments from a Body. Every failure is one text:
 * "invalid args `key` for command `name`:" followed by the reason. A JSON Body is read as an
 * object of keys. A Body whose first field is true is a raw bytes payload with no keys. Byte
 * arrays arrive either as JSON number arrays or as __shell_bytes__ references into the Body's
 * buffers, and reading a reference consumes its buffer.
 */
#include <gtest/gtest.h>

#include "shell/core/args.hpp"

namespace {

using shell::ArgReader;
using shell::Body;

// Builds a JSON call body: the first field is false, then the text, and no raw buffers.
Body json(std::string text) { return Body{false, std::move(text), {}}; }

struct Case {
  const char* body;
  const char* key;
  const char* kind;  // text, boolean, bytes, optional_bytes
  const char* error;  // "" when it reads
};

// Runs the reader method named by kind and returns its error text, or an empty string when the
// read succeeds, so each case compares a single string. Any kind not listed falls through to
// optional_bytes.
std::string read(ArgReader& r, std::string_view kind, std::string_view key) {
  if (kind == "text") {
    auto v = r.text(key);
    return v ? "" : v.error();
  }
  if (kind == "boolean") {
    auto v = r.boolean(key);
    return v ? "" : v.error();
  }
  if (kind == "bytes") {
    auto v = r.bytes(key);
    return v ? "" : v.error();
  }
  auto v = r.optional_bytes(key);
  return v ? "" : v.error();
}

// A missing key, a body that is not an object, and a key differing only in case all give the
// "missing required key" text. Wrong types name the JSON type found. A byte element that is above
// 255, negative, fractional or quoted is refused on its own. optional_bytes accepts null or an
// absent key, but not a string.
TEST(ArgReader, FailuresCarryTheShellsTexts) {
  const Case cases[] = {
      {R"({})", "enabled", "boolean",
       "invalid args `enabled` for command `cmd`: command cmd missing required key enabled"},
      {R"([1,2])", "enabled", "boolean",
       "invalid args `enabled` for command `cmd`: command cmd missing required key enabled"},
      {R"({"Enabled":true})", "enabled", "boolean",
       "invalid args `enabled` for command `cmd`: command cmd missing required key enabled"},
      {R"({"enabled":"true"})", "enabled", "boolean",
       "invalid args `enabled` for command `cmd`: invalid type: string \"true\", expected a boolean"},
      {R"({"path":5})", "path", "text",
       "invalid args `path` for command `cmd`: invalid type: integer `5`, expected a string"},
      {R"({"path":null})", "path", "text",
       "invalid args `path` for command `cmd`: invalid type: null, expected a string"},
      {R"({"path":[1]})", "path", "text",
       "invalid args `path` for command `cmd`: invalid type: sequence, expected a string"},
      {R"({"path":{}})", "path", "text", "invalid args `path` for command `cmd`: invalid type: map, expected a string"},
      {R"({"path":true})", "path", "text",
       "invalid args `path` for command `cmd`: invalid type: boolean `true`, expected a string"},
      {R"({"data":"abc"})", "data", "bytes",
       "invalid args `data` for command `cmd`: invalid type: string \"abc\", expected a sequence"},
      {R"({"data":[1,256]})", "data", "bytes",
       "invalid args `data` for command `cmd`: invalid value: integer `256`, expected u8"},
      {R"({"data":[-1]})", "data", "bytes",
       "invalid args `data` for command `cmd`: invalid value: integer `-1`, expected u8"},
      {R"({"data":[1.5]})", "data", "bytes",
       "invalid args `data` for command `cmd`: invalid type: floating point `1.5`, expected u8"},
      {R"({"data":["1"]})", "data", "bytes",
       "invalid args `data` for command `cmd`: invalid type: string \"1\", expected u8"},
      {R"({"data":[0,255, 7 ]})", "data", "bytes", ""},
      {R"({"body":null})", "body", "optional_bytes", ""},
      {R"({})", "body", "optional_bytes", ""},
      {R"({"body":"x"})", "body", "optional_bytes",
       "invalid args `body` for command `cmd`: invalid type: string \"x\", expected a sequence"},
      {R"({"path":"a\"b\u00fc\ud83d\ude00"})", "path", "text", ""},
  };
  for (const auto& c : cases) {
    Body body = json(c.body);
    ArgReader reader("cmd", body);
    EXPECT_EQ(read(reader, c.kind, c.key), c.error) << c.body;
  }
}

TEST(ArgReader, ReadsValuesAndIgnoresOtherKeys) {
  Body body =
      json(R"({"app":1,"state":"x","path":"a\"b\u00fc","enabled":false,"data":[0,1,255],"path2":"\ud83d\ude00"})");
  ArgReader reader("cmd", body);
  // Keys other than the one read are ignored. JSON escapes, including a surrogate pair, decode to
  // UTF-8.
  EXPECT_EQ(*reader.text("path"), "a\"b\u00fc");
  EXPECT_EQ(*reader.text("path2"), "\U0001F600");
  EXPECT_FALSE(*reader.boolean("enabled"));
  EXPECT_EQ(*reader.bytes("data"), (std::vector<std::uint8_t>{0, 1, 255}));
}

// Raw arrays are moved out to the command, never copied, so each reference is read once.
TEST(ArgReader, RawByteArraysAreTakenOnce) {
  Body body = json(
      R"({"a":{"__shell_bytes__":1},"b":{"__shell_bytes__":0},"c":{"__shell_bytes__":2},"d":{"__shell_bytes__":1}})");
  // Each buffer is chosen by the number in __shell_bytes__. So b reads buffer 0, a reads buffer 1
  // (empty) and c reads buffer 2. d also points at buffer 1 and fails because a already took it. c
  // fails on its second read because optional_bytes consumed it.
  body.buffers = {{1, 2}, {}, {9}};
  ArgReader reader("cmd", body);
  EXPECT_EQ(*reader.bytes("b"), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(*reader.bytes("a"), (std::vector<std::uint8_t>{}));
  EXPECT_EQ(reader.bytes("d").error(), "invalid args `d` for command `cmd`: byte array 1 was already read");
  EXPECT_EQ(**reader.optional_bytes("c"), (std::vector<std::uint8_t>{9}));
  EXPECT_EQ(reader.bytes("c").error(), "invalid args `c` for command `cmd`: byte array 2 was already read");
}

TEST(ArgReader, BytesPayloadHasNoKeys) {
  // In a bytes payload, text fails with a text naming the command and the key. optional_bytes
  // returns an error too rather than reporting the key as absent.
  Body body{true, "", {1, 2, 3}};
  ArgReader reader("open_module_route", body);
  EXPECT_EQ(reader.text("path").error(),
            "invalid args `path` for command `open_module_route`: command open_module_route expected a value for key "
            "path but the IPC call used a bytes payload");
  EXPECT_FALSE(reader.optional_bytes("body").has_value());
}

}  // namespace
