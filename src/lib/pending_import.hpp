#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/app.hpp"

namespace vorlix_lib {

// A backup file handed to the program.
struct PendingImport {
  std::string filename;
  std::vector<std::uint8_t> data;
};

struct PendingImportState {
  std::mutex mutex;
  std::optional<PendingImport> pending;
};

// {"filename":"…","data":[…]}, compact.
std::string serialize_pending_import(const PendingImport& file);
// The same value for the page, its data raw beside the text.
shell::PageValue pending_import_value(PendingImport file);

// The first argument that names a readable regular ".vorlix" file, read whole; relative paths are taken against
// `base`, or the current working directory when it is empty.
std::optional<PendingImport> find_vorlix_file_in_args(const std::vector<std::string>& args,
                                                      const std::filesystem::path& base = {});

// A later start handed over its arguments.
void on_second_instance(const shell::AppHandle& app, std::vector<std::string> args, std::string cwd);

// Takes the pending import out of the state.
std::optional<PendingImport> get_pending_import_file(PendingImportState& state);

// The argument list as the log shows it: ["a", "b\"c"].
std::string debug_list(const std::vector<std::string>& args);

}  // namespace vorlix_lib
