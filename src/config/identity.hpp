#pragma once
// The program's names, written once. The version comes from the build (the project's version in CMake).
#include <string_view>

namespace vorlix_lib {

inline constexpr std::string_view kProductName = "Vorlix";
// The application identifier: the application folders, the single-instance socket and the secrets' service.
inline constexpr std::string_view kIdentifier = "de.vorlix.companion";
inline constexpr std::string_view kMainWindow = "main";
// The start-up entry's one argument: start with the main window hidden.
inline constexpr std::string_view kMinimizedArg = "--minimized";
// Log records name the module that wrote them; local sync has its own.
inline constexpr std::string_view kLogTarget = "vorlix_lib";
inline constexpr std::string_view kDesktopLogTarget = "vorlix_lib::desktop";

}  // namespace vorlix_lib
