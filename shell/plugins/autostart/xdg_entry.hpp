#pragma once
// The XDG autostart entry: $XDG_CONFIG_HOME/autostart/<identifier>.desktop, started by the desktop at sign-in.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/autostart/autostart_store.hpp"

namespace shell::plugins {

// One argument of an Exec key as the desktop-entry rules want it, before the file's own string escapes: quoted
// when it holds a reserved character, "%" doubled.
std::string exec_argument(std::string_view argument);

// The entry's text; the Exec line starts `program` with `args`.
std::string autostart_entry_text(std::string_view name, std::string_view program, const std::vector<std::string>& args);

// The entry counts unless its [Desktop Entry] group says Hidden=true or X-GNOME-Autostart-enabled=false.
bool autostart_entry_enabled(std::string_view text);

// `folder` is the XDG config home, worked out by the caller on each operation.
std::unique_ptr<AutostartStore> xdg_autostart_store(std::function<Result<std::filesystem::path>()> folder,
                                                    std::string identifier, std::string name, std::string program,
                                                    std::vector<std::string> args);

}  // namespace shell::plugins
