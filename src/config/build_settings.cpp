#include "src/config/app_context.hpp"

namespace vorlix_lib {

// Compiled once per build variant with its own definitions (see vorlix_build_settings() in src/CMakeLists.txt).
const std::string_view FrontendOrigin = VORLIX_FRONTEND_ORIGIN;
const std::string_view SecondServiceOrigin = VORLIX_SECOND_ORIGIN;

}  // namespace vorlix_lib
