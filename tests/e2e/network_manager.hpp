#pragma once
// A stand-in for NetworkManager on a private system bus: just what GLib's network monitor reads, the
// connectivity and state properties, which the test flips to take the network away and bring it back.
#include <atomic>
#include <memory>
#include <string>

#include "tests/e2e/session_bus.hpp"

namespace e2e {

class NetworkManager {
 public:
  explicit NetworkManager(const std::string& address);  // owns org.freedesktop.NetworkManager there
  bool up() const { return service_.up(); }
  // Full connectivity and a global connection, or none; watchers learn it through PropertiesChanged.
  void set_online(bool online);
  bool online() const { return online_; }

 private:
  std::atomic<bool> online_{true};
  BusService service_;
};

}  // namespace e2e
