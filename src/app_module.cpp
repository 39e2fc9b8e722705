// The application as a module of its own, which the program's executable loads for a first start only.
#include "shell/backends/gtk/gtk_backend.hpp"
#include "src/lib/run.hpp"

extern "C" __attribute__((visibility("default"))) [[noreturn]] void vorlix_run() {
  vorlix_lib::run(shell::gtk::make_backend);
}
