#pragma once
// The sync client: one kept TCP connection to another device's host, one frame out and its reply back per call.
#include <cstdint>
#include <string>
#include <vector>

#include "shell/core/app.hpp"
#include "src/local_sync/async.hpp"

namespace vorlix_lib::local_sync {

asio::awaitable<shell::Result<std::vector<std::uint8_t>>> local_sync_send_frame(const shell::AppHandle& app,
                                                                                std::string target,
                                                                                std::vector<std::uint8_t> frame);
asio::awaitable<void> local_sync_close_client(const shell::AppHandle& app);

}  // namespace vorlix_lib::local_sync
