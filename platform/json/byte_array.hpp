#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace platform::json {

// Bytes cross to pages as a JSON array of numbers 0-255. These write that array ("[1,2,255]") exactly sized,
// so a 64 MiB body costs its text once and no growth copies.
std::size_t byte_array_json_size(std::span<const std::uint8_t> bytes);
void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes);
std::string byte_array_json(std::span<const std::uint8_t> bytes);

}  // namespace platform::json
