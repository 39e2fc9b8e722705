#pragma once
// Reads a call's arguments by key. Failures carry the shell's texts:
//   invalid args `{key}` for command `{command}`: {reason}
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/invoke.hpp"

namespace shell {

class ArgReader {
 public:
  ArgReader(std::string_view command, const Body& body);
  // A reader that may move raw byte arrays out of the body (take_bytes).
  ArgReader(std::string_view command, Body& body);
  ~ArgReader();
  ArgReader(const ArgReader&) = delete;
  ArgReader& operator=(const ArgReader&) = delete;

  Result<std::string> text(std::string_view key);
  Result<bool> boolean(std::string_view key);
  Result<std::uint64_t> unsigned_integer(std::string_view key);
  Result<std::vector<std::uint8_t>> bytes(std::string_view key);
  // As bytes(), but a byte array that travelled raw moves out of the call instead of being copied (when the
  // reader was made over the call's own body): for a large argument that is read once.
  Result<std::vector<std::uint8_t>> take_bytes(std::string_view key);
  // Absent or null: no value.
  Result<std::optional<std::vector<std::uint8_t>>> optional_bytes(std::string_view key);
  Result<std::optional<std::string>> optional_text(std::string_view key);
  // The raw JSON text of a value (for plug-ins that read structured options); absent gives nullopt.
  Result<std::optional<std::string>> raw(std::string_view key);

  struct Impl;

 private:
  Impl& scanned();

  std::string_view command_;
  const Body& body_;
  Body* movable_ = nullptr;  // the same body, when its raw arrays may be moved out
  std::unique_ptr<Impl> impl_;
};

// The argument error text, for plug-ins whose checks of a value fail beyond its JSON type.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace shell
