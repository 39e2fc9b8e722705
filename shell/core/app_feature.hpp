#pragma once
// The shell's "app" feature for pages: the application's name, identifier and versions, the kind of install it
// runs from, and listeners for run events (docs/app.md).
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/core/backend.hpp"

namespace shell {

class Core;
class Invoke;

// The version of this shell layer, answered by "shell_version".
inline constexpr std::string_view kShellVersion = "1.0.0";

void invoke_app_feature(Core& core, std::string_view command, Invoke& call);

// A window event of the running application, sent on to the pages that listen to it as a run event.
void app_run_event(Core& core, std::string_view label, WindowEventKind kind);

// "deb" when the Debian package `package` lists `exe` among its files (in `dpkg_info`), otherwise "build".
std::string bundle_type(const std::filesystem::path& exe, std::string_view package,
                        const std::filesystem::path& dpkg_info = "/var/lib/dpkg/info");

}  // namespace shell
