#pragma once
// A session bus of the test's own (dbus-daemon) and a small freedesktop Notifications service on it that records
// what it receives and can act as the user: click an action, dismiss a notification.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

class PrivateSessionBus {
 public:
  PrivateSessionBus();  // address() is empty when dbus-daemon could not start
  ~PrivateSessionBus();
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
  std::string config_;  // the bus configuration file, removed with the bus
};

struct ReceivedNotification {
  std::uint32_t id = 0;  // the id the service answered
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;  // key, label, key, label …
};

class NotificationServer {
 public:
  // Owns the name before it returns; GetCapabilities answers `capabilities`.
  explicit NotificationServer(const std::string& bus_address,
                              std::vector<std::string> capabilities = {"actions", "body"});
  ~NotificationServer();
  bool ready() const;

  std::vector<ReceivedNotification> received() const;
  std::vector<std::uint32_t> closed() const;  // ids closed through CloseNotification
  // Waits until `count` notifications arrived (false after the time-out).
  bool wait_received(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_closed(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // The user clicks the action `key` ("default": the notification itself).
  void invoke_action(std::uint32_t id, const std::string& key);
  // The user dismisses the notification.
  void dismiss(std::uint32_t id);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
