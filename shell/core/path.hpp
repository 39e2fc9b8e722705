#pragma once
// The application folders. On Linux, from the XDG base directories, each joined with the identifier:
//   roaming folder ($APPCONFIG, $APPDATA)     $XDG_CONFIG_HOME/<id>   (~/.config/<id>)
//   local folder   ($APPLOCALDATA, $APPCACHE) $XDG_DATA_HOME/<id>     (~/.local/share/<id>)
//   log folder     ($APPLOG)                  <local folder>/logs
// so that config and data, and local data and cache, are one folder each as on the desktop the program came from.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/result.hpp"

namespace shell {

enum class BaseDirectory : std::uint16_t {
  AppConfig = 13,
  AppData = 14,
  AppLocalData = 15,
  AppCache = 16,
  AppLog = 17,
};

class PathResolver {
 public:
  explicit PathResolver(std::string identifier);

  Result<std::filesystem::path> app_config_dir() const;
  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> app_local_data_dir() const;
  Result<std::filesystem::path> app_cache_dir() const;
  Result<std::filesystem::path> app_log_dir() const;

  Result<std::filesystem::path> base_dir(BaseDirectory base) const;
  static std::optional<BaseDirectory> base_from_number(std::uint64_t number);
  // "$APPCONFIG" … "$APPLOG"
  static std::optional<BaseDirectory> base_from_variable(std::string_view variable);

  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

}  // namespace shell
