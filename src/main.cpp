#include "src/lib/run.hpp"

int main() { vorlix_lib::run(); }
