/*
 * Resolves the application folders from the environment. Each folder comes from an XDG variable,
 * or from a fallback under HOME, joined with the identifier. Data and cache reuse the config and
 * local-data folders, and the log folder sits under local data. base_dir, base_from_number and
 * base_from_variable map the numbers and "$APP…" names that pages send onto these folders.
 */
#include "shell/core/path.hpp"

#include <cstdlib>

namespace shell {
namespace fs = std::filesystem;

namespace {

Result<fs::path> home() {
  const char* h = std::getenv("HOME");
  // An unset or empty HOME makes every folder that needs the fallback fail with "unknown path".
  if (!h || !*h) return fail("unknown path");
  return fs::path(h);
}

// An XDG variable counts only when it holds an absolute path.
Result<fs::path> xdg(const char* variable, const char* fallback) {
  // A relative value is ignored as if unset: XDG_CONFIG_HOME=cfg with HOME=/home/u gives
  // /home/u/.config.
  if (const char* v = std::getenv(variable); v && *v == '/') return fs::path(v);
  auto h = home();
  if (!h) return h;
  return *h / fallback;
}

}  // namespace

PathResolver::PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

Result<fs::path> PathResolver::app_config_dir() const {
  auto base = xdg("XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  return *base / identifier_;
}

Result<fs::path> PathResolver::app_data_dir() const { return app_config_dir(); }

Result<fs::path> PathResolver::app_local_data_dir() const {
  auto base = xdg("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / identifier_;
}

Result<fs::path> PathResolver::app_cache_dir() const { return app_local_data_dir(); }

Result<fs::path> PathResolver::app_log_dir() const {
  auto local = app_local_data_dir();
  if (!local) return local;
  return *local / "logs";
}

Result<fs::path> PathResolver::base_dir(BaseDirectory base) const {
  switch (base) {
    case BaseDirectory::AppConfig: return app_config_dir();
    case BaseDirectory::AppData: return app_data_dir();
    case BaseDirectory::AppLocalData: return app_local_data_dir();
    case BaseDirectory::AppCache: return app_cache_dir();
    case BaseDirectory::AppLog: return app_log_dir();
  }
  // Reached only for a value that matches no enumerator, such as a cast from an unchecked number.
  return fail("unknown path");
}

std::optional<BaseDirectory> PathResolver::base_from_number(std::uint64_t number) {
  // Only 13 through 17, the enumerators' own values, convert; 12 or 18 give nothing.
  if (number >= 13 && number <= 17) return static_cast<BaseDirectory>(number);
  return std::nullopt;
}

std::optional<BaseDirectory> PathResolver::base_from_variable(std::string_view variable) {
  if (variable == "$APPCONFIG") return BaseDirectory::AppConfig;
  if (variable == "$APPDATA") return BaseDirectory::AppData;
  if (variable == "$APPLOCALDATA") return BaseDirectory::AppLocalData;
  if (variable == "$APPCACHE") return BaseDirectory::AppCache;
  if (variable == "$APPLOG") return BaseDirectory::AppLog;
  return std::nullopt;
}

}  // namespace shell
