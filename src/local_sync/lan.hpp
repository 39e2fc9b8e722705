#pragma once
#include <string>
#include <vector>

namespace vorlix_lib::local_sync {

// The address this machine would use toward a public IPv4 address, found without sending anything; always one
// text, "127.0.0.1" when there is none or only a loopback one.
std::vector<std::string> collect_lan_ips();

// The list as a compact JSON array of strings.
std::string lan_ips_json(const std::vector<std::string>& ips);

}  // namespace vorlix_lib::local_sync
