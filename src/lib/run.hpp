#pragma once
#include <memory>

#include "shell/core/app.hpp"

namespace vorlix_lib {

// Assembles the shell on `backend` and runs it; does not come back.
[[noreturn]] void run(std::unique_ptr<shell::Backend> backend);

// The assembly without running it, for tests: the same plug-ins, states and handlers as run() uses.
shell::Builder make_builder();

// The set-up hook: runs once on the main thread after "main" exists.
shell::Result<void> setup_app(const shell::AppHandle& app);

}  // namespace vorlix_lib
