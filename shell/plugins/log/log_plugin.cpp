#include "shell/plugins/log/log_plugin.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "shell/core/log.hpp"
#include "shell/core/path.hpp"

namespace shell::plugins {
namespace {

// [2026-12-16][08:32:09][app::module][info][file.cpp:42] message
constexpr const char* kPattern = "[%Y-%m-%d][%H:%M:%S][%n][%^%l%$][%s:%#] %v";
// Room a record's prefix (time, target, level, source place) may take at most.
constexpr std::size_t kPrefixRoom = 1024;
constexpr std::size_t kMarkRoom = 64;

// Cuts a record's message so that the whole record fits in the file's size cap: the file sink rotates before a
// record that would not fit, and a record larger than the cap would make the new file exceed it.
class CappedSink final : public spdlog::sinks::sink {
 public:
  CappedSink(spdlog::sink_ptr inner, std::size_t cap)
      : inner_(std::move(inner)),
        limit_(cap > kPrefixRoom * 2 ? cap - kPrefixRoom : std::max(cap / 4, kMarkRoom * 2)) {}
  void log(const spdlog::details::log_msg& msg) override {
    if (msg.payload.size() <= limit_) return inner_->log(msg);
    // The mark after the cut takes well under kMarkRoom bytes.
    const std::string cut = log::cut(std::string_view(msg.payload.data(), msg.payload.size()), limit_ - kMarkRoom);
    spdlog::details::log_msg shorter = msg;
    shorter.payload = spdlog::string_view_t(cut.data(), cut.size());
    inner_->log(shorter);
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  spdlog::sink_ptr inner_;
  std::size_t limit_;
};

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
        auto rotating =
            std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), options_.max_file_size, 1);
        sinks.push_back(with_format(std::make_shared<CappedSink>(std::move(rotating), options_.max_file_size)));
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
