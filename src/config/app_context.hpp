#pragma once
#include <string_view>

#include "shell/core/config.hpp"

namespace vorlix_lib {

// Build settings: the service's web origin and its second origin, "https://<host>/".
extern const std::string_view FrontendOrigin;
extern const std::string_view SecondServiceOrigin;

// Everything the shell is given at start-up, built once from constants.
shell::AppContext build_app_context();

}  // namespace vorlix_lib
