#pragma once
#include <array>
#include <string_view>

#include "shell/core/capability.hpp"

namespace vorlix_lib {

// The shell commands pages may call, in ascending byte order of their names.
extern const std::array<std::string_view, 136> kGrantedCommands;

// The page capability: every granted command with its five grants (the application's own pages, the frontend
// origin and the second service origin, each as "**" and "*"), in every window; `fs_scope` as the file-system
// plug-in's scope; the program's own commands unchecked.
shell::PageCapability page_capability(shell::Json fs_scope);

}  // namespace vorlix_lib
