#pragma once
#include "shell/core/config.hpp"

namespace vorlix_lib {

// What pages may reach through the file-system commands: the application's own folders and everything in them,
// except the webview's profile folder. The shape the "fs" plug-in reads:
//   {"allow": [{"path": "$APPCONFIG"}, …, {"path": "$APPLOG/**"}], "deny": [{"path": "$APPLOCALDATA/EBWebView/**"}]}
// Fifteen allow entries in a fixed order (the five folders, then each folder once more followed by the folder with
// "/**", since "/**" does not cover the folder itself) and one deny entry.
shell::Json file_access_scope();

}  // namespace vorlix_lib
