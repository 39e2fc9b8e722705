#pragma once
// The page's HTTPS request proxy for WebDAV servers: one request per call, local and private hosts refused.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/http/http.hpp"

namespace vorlix_lib {

struct WebdavResult {
  std::uint16_t status = 0;
  std::vector<std::uint8_t> body;
};

// The client settings every webdav_request of one application uses. Only tests manage one, to reach a server of
// their own; the program leaves the defaults.
struct WebdavClientSettings {
  platform::http::ClientOptions options;
};

// Answers once through done: on the calling thread for a refusal or a request that cannot be built, else on the
// HTTP loop thread (post it on). Every final status is a result; options are for tests only.
void webdav_request(std::string url, std::string method, std::string auth,
                    std::optional<std::vector<std::uint8_t>> body,
                    std::move_only_function<void(platform::Result<WebdavResult>)> done,
                    const platform::http::ClientOptions& options = {});

}  // namespace vorlix_lib
