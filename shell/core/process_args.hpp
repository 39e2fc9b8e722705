#pragma once
// The process's own arguments, apart from the rest of the core so that a launcher can read them alone.
#include <string>
#include <vector>

namespace shell {

// Reads the process's arguments as text (invalid UTF-8 becomes U+FFFD).
std::vector<std::string> process_args();

}  // namespace shell
