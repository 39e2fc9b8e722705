/*
 * Keeps named spdlog loggers that all write through one shared distribution sink, so adding or
 * replacing sinks reaches every logger at once. Loggers are created on first request and take the
 * shared level; set_level changes it for all of them. cut and outside shorten long text for
 * records.
 */
#include "shell/core/log.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/dist_sink.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/text/debug_quote.hpp"

namespace shell::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  spdlog::level::level_enum level = spdlog::level::info;
};

Registry& registry() {
  static Registry* r = new Registry();  // outlives every static logger user
  return *r;
}

}  // namespace

// Loggers are never removed, so the returned reference stays valid for the program's life.
spdlog::logger& logger(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it == r.loggers.end()) {
    auto l = std::make_shared<spdlog::logger>(std::string(target), r.sinks);
    l->set_level(r.level);
    l->flush_on(spdlog::level::trace);  // few records; each one reaches its files at once
    it = r.loggers.emplace(std::string(target), std::move(l)).first;
  }
  return *it->second;
}

// The distribution sink has its own mutex, so the registry lock is not taken here.
void add_sink(spdlog::sink_ptr sink) { registry().sinks->add_sink(std::move(sink)); }

void set_sinks(std::vector<spdlog::sink_ptr> sinks) { registry().sinks->set_sinks(std::move(sinks)); }

void set_level(spdlog::level::level_enum level) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.level = level;
  for (auto& [name, l] : r.loggers) l->set_level(level);
}

void flush() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [name, l] : r.loggers) l->flush();
}

std::string cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return fmt::format("{}… (cut, {} bytes in all)", text.substr(0, end), text.size());
}

std::string outside(std::string_view text) {
  std::string out;
  // Applies cut with its default limit, then escapes the result for the record.
  platform::text::append_escaped(out, cut(text), false);
  return out;
}

}  // namespace shell::log
