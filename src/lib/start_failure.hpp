#pragma once
// What the program says on standard error when it cannot start, wherever the start fails.
#include <string>
#include <string_view>

namespace vorlix_lib {

inline std::string start_failure(std::string_view error) {
  return "Fehler beim Starten der Vorlix-Anwendung: " + std::string(error);
}

}  // namespace vorlix_lib
