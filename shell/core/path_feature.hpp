#pragma once
// The shell's "path" feature for pages: folders by number and POSIX path texts (docs/path.md).
#include <string_view>

namespace shell {

class Core;
class Invoke;

void invoke_path_feature(Core& core, std::string_view command, Invoke& call);

}  // namespace shell
