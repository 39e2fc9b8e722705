#pragma once
// Private to the features: reading structured arguments and resource ids.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/app.hpp"
#include "shell/core/args.hpp"

namespace shell::features {

// The argument `key` as a JSON value; nothing when absent or null; an error when it is not valid JSON.
Result<std::optional<Json>> json_arg(Invoke& call, std::string_view key);
// An optional argument of one JSON type; `what` names the type for the error ("a boolean").
Result<std::optional<bool>> optional_bool(Invoke& call, std::string_view key);
Result<std::optional<std::string>> optional_string(Invoke& call, std::string_view key);
Result<std::optional<std::uint32_t>> optional_rid(Invoke& call, std::string_view key);
Result<std::uint32_t> rid(Invoke& call, std::string_view key);

template <class T>
Result<std::shared_ptr<T>> resource(const AppHandle& app, std::uint32_t id) {
  if (auto r = app.resources().get<T>(id)) return r;
  return fail("resource id " + std::to_string(id) + " is invalid");
}

// Answers `done` when it failed; true when it did.
template <class T>
bool rejected(Invoke& call, const Result<T>& result) {
  if (result) return false;
  call.reject(result.error());
  return true;
}

}  // namespace shell::features
