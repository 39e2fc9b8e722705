#pragma once
// Log records carry a target (the module path of the code that writes them), the source file and the line.
// The loggers of all targets share one sink list, which the log plug-in fills.
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

namespace shell::log {

spdlog::logger& logger(std::string_view target);
// The sinks every target writes to, and the level they admit.
void add_sink(spdlog::sink_ptr sink);
void set_sinks(std::vector<spdlog::sink_ptr> sinks);
void set_level(spdlog::level::level_enum level);
void flush();

// Text from outside (a page, a command line, a peer) as a record may quote it: control characters written as
// escapes, so that it can never start a line of its own, and cut after kOutsideLimit bytes with a mark.
inline constexpr std::size_t kOutsideLimit = 512;
std::string outside(std::string_view text);
// `text` cut at a character boundary after at most `limit` bytes, the mark saying how long it was.
std::string cut(std::string_view text, std::size_t limit = kOutsideLimit);

}  // namespace shell::log

#define SHELL_LOG(level, target, ...)                                                                       \
  do {                                                                                                      \
    static ::spdlog::logger& shell_log_logger_ = ::shell::log::logger(target);                              \
    if (shell_log_logger_.should_log(level))                                                                \
      shell_log_logger_.log(::spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, level, __VA_ARGS__); \
  } while (0)

#define SHELL_INFO(target, ...) SHELL_LOG(::spdlog::level::info, target, __VA_ARGS__)
#define SHELL_WARN(target, ...) SHELL_LOG(::spdlog::level::warn, target, __VA_ARGS__)
#define SHELL_ERROR(target, ...) SHELL_LOG(::spdlog::level::err, target, __VA_ARGS__)
#define SHELL_DEBUG(target, ...) SHELL_LOG(::spdlog::level::debug, target, __VA_ARGS__)
