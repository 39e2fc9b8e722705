/*
 * Builds the file-system plug-in's scope as JSON: an "allow" array from a fixed list of path
 * patterns and a "deny" array with a single pattern.
 */
#include "src/config/file_scope.hpp"

namespace vorlix_lib {

shell::Json file_access_scope() {
  static constexpr const char* kAllow[] = {
      "$APPCONFIG",       "$APPDATA",      "$APPLOCALDATA", "$APPCACHE",   "$APPLOG",
      "$APPCONFIG",       "$APPCONFIG/**", "$APPDATA",      "$APPDATA/**", "$APPLOCALDATA",
      "$APPLOCALDATA/**", "$APPCACHE",     "$APPCACHE/**",  "$APPLOG",     "$APPLOG/**",
  };
  shell::Json allow = shell::Json::array();
  // Each pattern becomes an object with one "path" member, in the list's order.
  for (const char* path : kAllow) allow.push_back({{"path", path}});
  shell::Json deny = shell::Json::array();
  deny.push_back({{"path", "$APPLOCALDATA/EBWebView/**"}});
  return {{"allow", std::move(allow)}, {"deny", std::move(deny)}};
}

}  // namespace vorlix_lib
