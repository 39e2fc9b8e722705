#pragma once
// The freedesktop Notifications service on the session bus, driven from a thread of its own with its own GLib
// main context, so that it works whatever runs the program's main loop. Every method may be called from any
// thread; each completion runs on that thread and must be quick (hand the result on).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/result.hpp"

namespace shell::plugins::notification {

struct Shown {
  std::string title;
  std::string body;
  std::string icon;                                         // an icon name, a path or a file: address; may be empty
  std::vector<std::pair<std::string, std::string>> actions;  // key and label
  std::uint32_t replaces = 0;                               // the service's id of a notification to replace
};

struct Signals {
  // The user clicked an action; "default" is the notification itself.
  std::function<void(std::uint32_t service_id, std::string action)> action;
  std::function<void(std::uint32_t service_id)> closed;
};

class DesktopNotifications {
 public:
  explicit DesktopNotifications(Signals signals);
  ~DesktopNotifications();  // stops the thread; completions not yet run are dropped
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Answers the service's id of the new notification.
  void show(Shown notification, std::move_only_function<void(Result<std::uint32_t>)> done);
  void close(std::uint32_t service_id);
  // Runs `task` on the service's thread after `delay_ms`; the answer is a handle for cancel_timer().
  std::uint64_t after(std::uint64_t delay_ms, std::move_only_function<void()> task);
  void cancel_timer(std::uint64_t handle);
  // Runs `task` on the service's thread.
  void post(std::move_only_function<void()> task);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace shell::plugins::notification
