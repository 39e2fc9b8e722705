#pragma once
// Private to the GTK backend: tray icons as StatusNotifierItems on the session bus, their menus exported with
// dbusmenu. An icon is registered with the bus's StatusNotifierWatcher, now or when one appears.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "shell/core/backend.hpp"

namespace shell::gtk {

class StatusNotifierTrays {
 public:
  // `host` gives the backend's host, or null once it is gone.
  explicit StatusNotifierTrays(std::function<BackendHost*()> host);
  ~StatusNotifierTrays();
  StatusNotifierTrays(const StatusNotifierTrays&) = delete;
  StatusNotifierTrays& operator=(const StatusNotifierTrays&) = delete;

  // Fails when the item cannot be registered now; it stays exported and registers when a watcher appears.
  Result<void> set(const TrayOptions& options);
  Result<void> remove(std::string_view id);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell::gtk
