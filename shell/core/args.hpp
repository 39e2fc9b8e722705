#pragma once
// Reads a call's arguments by key. Failures carry the shell's texts:
//   invalid args `{key}` for command `{command}`: {reason}
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/scan.hpp"
#include "shell/core/invoke.hpp"

namespace shell {

class ArgReader {
 public:
  ArgReader(std::string_view command, Body& body);
  ~ArgReader();
  ArgReader(const ArgReader&) = delete;
  ArgReader& operator=(const ArgReader&) = delete;

  Result<std::string> text(std::string_view key);
  Result<bool> boolean(std::string_view key);
  Result<std::uint64_t> unsigned_integer(std::string_view key);
  // A raw byte array the page sent is moved out, not copied: each is read once.
  Result<std::vector<std::uint8_t>> bytes(std::string_view key);
  // Absent or null: no value.
  Result<std::optional<std::vector<std::uint8_t>>> optional_bytes(std::string_view key);
  Result<std::optional<std::string>> optional_text(std::string_view key);
  // The raw JSON text of a value (for plug-ins that read structured options); absent gives nullopt.
  Result<std::optional<std::string>> raw(std::string_view key);
  // A structured value in place, for reading with the scanner. It points into the call's body, so it is read
  // before the call is answered or moved.
  Result<platform::json::scan::Value> value(std::string_view key);
  // Absent: no value; null stays a value.
  Result<std::optional<platform::json::scan::Value>> optional_value(std::string_view key);

  struct Impl;

 private:
  Impl& scanned();

  std::string_view command_;
  Body& body_;
  std::unique_ptr<Impl> impl_;
};

// The argument error text, for plug-ins whose checks of a value fail beyond its JSON type.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The one way a command reads what it needs: a read that failed rejects the call with its error and gives true,
// so that each read stands in one line with its early return, in a handler that returns void or bool alike:
//   auto id = call.args().text("id");
//   if (rejected(call, id)) return;
template <class T>
bool rejected(Invoke& call, const Result<T>& result) {
  if (result) return false;
  call.reject(result.error());
  return true;
}

}  // namespace shell
