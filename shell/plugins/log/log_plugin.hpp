#pragma once
#include <cstddef>
#include <memory>

#include <spdlog/common.h>

#include "shell/core/app.hpp"

namespace shell::plugins {

struct LogOptions {
  spdlog::level::level_enum level = spdlog::level::trace;
  bool to_stdout = true;
  bool to_log_dir = true;
  std::size_t max_file_size = 40000;  // bytes; the file is rotated when it would grow past it
};

// Writes every target's records to standard output and to "<product name>.log" in the application's log folder.
std::unique_ptr<Plugin> log_plugin(LogOptions options);

}  // namespace shell::plugins
