#pragma once
// Raw byte arrays inside JSON values: the references that stand for them, and the ways between a value with
// references and the plain JSON in which every byte is a number.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/scan.hpp"
#include "shell/core/page_value.hpp"

namespace shell::bridge {

// {"__shell_bytes__":index}
std::string bytes_reference(std::size_t index);
// The index a value refers to, when it is exactly a reference (an object whose one member is the key with an
// unsigned integer).
std::optional<std::size_t> reference_index(platform::json::scan::Value value);

// Moves every array of at least `min_length` integers 0-255 out of well-formed JSON text into raw bytes, in
// document order. A value that the page rebuilds is the same value: an array of numbers.
PageValue extract_byte_arrays(std::string json, std::size_t min_length);
// The plain JSON text: each reference written as its array of numbers. A reference to a missing array stays.
std::string expand_byte_arrays(const PageValue& value);

}  // namespace shell::bridge
