#pragma once
// The page saves bytes to a file and reads a file's bytes, the user choosing the file in the system's own dialog.
// Nothing waits while the dialog is open; the file is written or read on a runtime worker, and `done` is called
// there once: with the answer, nothing when the user cancelled, or an error text ("channel closed" when the dialog
// could not be shown, the system's "… (os error N)", "failed to write whole buffer").
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.hpp"
#include "shell/core/app.hpp"

namespace vorlix_lib {

using SavedPath = platform::Result<std::optional<std::string>>;
using OpenedBytes = platform::Result<std::optional<std::vector<std::uint8_t>>>;

// Proposes `default_name`, offers the one filter `filter_name` of files ending in "." + `filter_ext`, makes
// `data` the chosen file's whole content and gives its path. The old content is replaced only once all of the new
// is on the disk, so a failed save leaves the file as it was (see platform::files::replace_file).
void save_file_dialog(const shell::AppHandle& app, std::vector<std::uint8_t> data, std::string default_name,
                      std::string filter_name, std::string filter_ext, std::move_only_function<void(SavedPath)> done);

// Offers the one filter, reads the chosen file whole and gives its bytes.
void open_file_dialog(const shell::AppHandle& app, std::string filter_name, std::string filter_ext,
                      std::move_only_function<void(OpenedBytes)> done);

}  // namespace vorlix_lib
