/*
 * Finds the IPv4 address this machine would use for outside traffic and formats address lists as
 * JSON. probe_source_address asks the kernel for the route's source address through a connected
 * UDP socket. collect_lan_ips drops an empty or loopback result and falls back to the loopback
 * text.
 */
#include "src/local_sync/lan.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/json/json_text.hpp"

namespace vorlix_lib::local_sync {
namespace {

constexpr const char* kProbeAddress = "8.8.8.8";
constexpr std::uint16_t kProbePort = 80;
constexpr std::string_view kFallback = "127.0.0.1";

// Connecting a UDP socket only picks the route and with it the source address; no datagram leaves.
std::string probe_source_address() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // A socket failure yields an empty string, which the caller turns into the fallback.
  if (fd < 0) return {};
  std::string found;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(kProbePort);
  ::inet_pton(AF_INET, kProbeAddress, &probe.sin_addr);
  sockaddr_in chosen{};
  socklen_t size = sizeof chosen;
  char text[INET_ADDRSTRLEN] = {};
  // The chain stops at the first failing call, leaving `found` empty.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&probe), sizeof probe) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&chosen), &size) == 0 &&
      ::inet_ntop(AF_INET, &chosen.sin_addr, text, sizeof text) != nullptr)
    found = text;
  ::close(fd);
  return found;
}

}  // namespace

std::vector<std::string> collect_lan_ips() {
  std::vector<std::string> ips;
  std::string address = probe_source_address();
  // Any address starting with 127. is dropped, just like an empty result.
  if (!address.empty() && !address.starts_with("127.")) ips.push_back(std::move(address));
  if (ips.empty()) ips.emplace_back(kFallback);
  return ips;
}

std::string lan_ips_json(const std::vector<std::string>& ips) {
  std::string out = "[";
  for (std::size_t i = 0; i < ips.size(); ++i) {
    // A comma goes before every element but the first; an empty list gives [].
    if (i > 0) out.push_back(',');
    platform::json::append_string(out, ips[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace vorlix_lib::local_sync
