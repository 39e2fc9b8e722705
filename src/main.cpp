#include "shell/backends/gtk/gtk_backend.hpp"
#include "src/lib/run.hpp"

int main() { vorlix_lib::run(shell::gtk::make_backend()); }
