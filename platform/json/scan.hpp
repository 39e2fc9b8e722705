#pragma once
// A strict, allocation-light JSON scanner for call bodies: it finds an object's members and reads their values
// in place, so a 64 MiB byte array is read once, without a DOM.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace platform::json::scan {

enum class Type { Null, Boolean, Number, String, Array, Object };

struct Value {
  Type type = Type::Null;
  std::string_view text;  // the value's whole JSON text
};

struct Member {
  std::string key;
  Value value;
};

// Checks that `text` is exactly one JSON value (white space around allowed) and gives it.
Result<Value> parse_value(std::string_view text);
// The members of an object value, in document order.
Result<std::vector<Member>> members(Value object);
// The elements of an array value, in document order.
Result<std::vector<Value>> elements(Value array);
// The decoded text of a string value.
Result<std::string> decode_string(Value string);

// The value of an object's member; nullptr when absent. A repeated key was already settled by members().
const Value* find(const std::vector<Member>& members, std::string_view key);

// A number written as an integer (no fraction, no exponent) that fits; nothing for anything else.
std::optional<std::uint64_t> unsigned_integer(Value value);
std::optional<std::int64_t> integer(Value value);
// Any number that a double holds; nothing for what is not a number or lies beyond a double's range.
std::optional<double> number(Value value);

// Describes a value as the shell's type errors do: `string "abc"`, `integer `5``, `boolean `true``, `null`,
// `sequence`, `map`, `floating point `1.5``.
std::string describe(Value value);

// Reads an array of integers 0-255. On failure gives the reason ("invalid type: …, expected u8" or
// "invalid value: integer `256`, expected u8").
Result<std::vector<std::uint8_t>> byte_array(Value array);

}  // namespace platform::json::scan
