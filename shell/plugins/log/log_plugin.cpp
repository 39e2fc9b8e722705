#include "shell/plugins/log/log_plugin.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <filesystem>
#include <system_error>

#include "shell/core/log.hpp"
#include "shell/core/path.hpp"

namespace shell::plugins {
namespace {

// [2026-12-16][08:32:09][app::module][info][file.cpp:42] message
constexpr const char* kPattern = "[%Y-%m-%d][%H:%M:%S][%n][%^%l%$][%s:%#] %v";

class LogPlugin final : public Plugin {
 public:
  explicit LogPlugin(LogOptions options) : options_(options) {}
  std::string_view name() const override { return "log"; }

  Result<void> initialize(const AppHandle& app, const Json*) override {
    log::set_level(options_.level);
    std::vector<spdlog::sink_ptr> sinks;
    if (options_.to_stdout) sinks.push_back(with_format(std::make_shared<spdlog::sinks::stdout_sink_mt>()));
    if (options_.to_log_dir) {
      auto dir = app.path().app_log_dir();
      if (!dir) return fail(dir.error());
      std::error_code ec;
      std::filesystem::create_directories(*dir, ec);
      if (ec) return fail(ec.message());
      const auto file = *dir / (app.config().identity.product_name + ".log");
      try {
        sinks.push_back(
            with_format(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), options_.max_file_size, 1)));
      } catch (const spdlog::spdlog_ex& e) {
        return fail(e.what());
      }
    }
    log::set_sinks(std::move(sinks));
    return {};
  }

 private:
  static spdlog::sink_ptr with_format(spdlog::sink_ptr sink) {
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern));
    return sink;
  }
  LogOptions options_;
};

}  // namespace

std::unique_ptr<Plugin> log_plugin(LogOptions options) { return std::make_unique<LogPlugin>(options); }

}  // namespace shell::plugins
