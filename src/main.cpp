/*
 * Starts the library's run loop with the backend the loader makes.
 */
#include "shell/backends/loader/loader.hpp"
#include "src/lib/run.hpp"

int main() { vorlix_lib::run(shell::loader::make_backend()); }
