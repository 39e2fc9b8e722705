// Linked with a second origin that lacks its final "/": the grant pattern would admit
// "https://vorlix.de.evil.example/", so building the context ends the program.
#include <gtest/gtest.h>

#include "src/config/app_context.hpp"

namespace {

TEST(RefusedOrigin, StartUpStopsBeforeAnyPatternIsMade) {
  EXPECT_DEATH(vorlix_lib::build_app_context(),
               "the second service origin \"https://vorlix.de\" is refused: it is not written as the URL parser "
               "writes it: https://vorlix.de/");
}

}  // namespace
