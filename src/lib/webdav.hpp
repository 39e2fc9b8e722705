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

// Compact JSON: [404,[60,104,...]].
std::string webdav_result_json(const WebdavResult& result);

// Answers once through done: on the calling thread for a refusal or a request that cannot be built, else on the
// HTTP loop thread (post it on). Every final status is a result; options are for tests only.
void webdav_request(std::string url, std::string method, std::string auth,
                    std::optional<std::vector<std::uint8_t>> body,
                    std::move_only_function<void(platform::Result<WebdavResult>)> done,
                    const platform::http::ClientOptions& options = {});

// The same call, answering its result as webdav_result_json writes it. The body's text is written as the body
// arrives, so its bytes are never held whole, and a large one on worker threads: done runs on the calling
// thread, the HTTP loop thread or one of those workers (post it on).
void webdav_request_json(std::string url, std::string method, std::string auth,
                         std::optional<std::vector<std::uint8_t>> body,
                         std::move_only_function<void(platform::Result<std::string>)> done,
                         const platform::http::ClientOptions& options = {});

}  // namespace vorlix_lib
