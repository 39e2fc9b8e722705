#pragma once
// The error of a start that a plug-in ended, in one wording wherever the start is decided.
#include <string>
#include <string_view>

namespace shell {

inline std::string plugin_failure(std::string_view plugin, std::string_view error) {
  return "plugin " + std::string(plugin) + " failed to initialize: " + std::string(error);
}

}  // namespace shell
