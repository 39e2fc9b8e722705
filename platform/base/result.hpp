#pragma once
#include <expected>
#include <string>

namespace platform {

// Every failure is a value: its text.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace platform
