#pragma once
// Reads an argument that is an object of options ("options": {…}); absent or null gives every default. Errors name
// the argument and the member:
//   invalid args `options` for command `{command}`: `{member}`: invalid type: {what}, expected {expected}
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/scan.hpp"
#include "shell/core/args.hpp"

namespace shell {

class OptionArgs {
 public:
  static Result<OptionArgs> read(std::string_view command, ArgReader& args, std::string_view key = "options");

  // Each gives nothing for a member that is absent or null.
  Result<std::optional<bool>> flag(std::string_view member) const;
  Result<std::optional<std::uint64_t>> number(std::string_view member, std::uint64_t max) const;
  Result<std::optional<std::string>> text(std::string_view member) const;
  // A member for a reading of its own; nullptr when absent or null.
  const platform::json::scan::Value* find(std::string_view member) const;
  // The error for `member` (empty: the whole argument) holding `value` where `expected` belongs.
  std::string type_error(std::string_view member, const platform::json::scan::Value& value,
                         std::string_view expected) const;

 private:
  std::string command_;
  std::string key_;
  std::unique_ptr<std::string> text_;  // the members refer into it, so it stays where it is when this moves
  std::vector<platform::json::scan::Member> members_;
};

}  // namespace shell
