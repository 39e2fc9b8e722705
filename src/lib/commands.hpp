#pragma once
#include "shell/core/invoke.hpp"

namespace vorlix_lib {

// The program's own page commands. True when the name is one of them (the call is then answered, now or
// later); false leaves the call untouched for the shell's "Command {} not found".
bool invoke_handler(shell::Invoke&& call);

}  // namespace vorlix_lib
