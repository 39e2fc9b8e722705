#pragma once
// Private to the GTK backend: the small built-in page a web view shows in place of a top-frame page that cannot
// be loaded, and the watch that loads such pages again when the network comes back.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GError GError;
typedef struct _GNetworkMonitor GNetworkMonitor;

namespace shell::gtk {

// The page for a failed load, or nothing for a failure that is no fault to show (a cancelled load, one handed
// to a download or a plug-in). It says in plain words why, and offers a button that loads `address` again. In a
// `frameless` window the page draws an edge of its own.
std::optional<std::string> error_page_html(const GError* error, std::string_view address, bool frameless);

// Calls `on_back` on the main thread each time the desktop reports the network available again.
class NetworkWatch {
 public:
  explicit NetworkWatch(std::function<void()> on_back);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

 private:
  std::function<void()> on_back_;
  GNetworkMonitor* monitor_ = nullptr;
  unsigned long handlers_[2] = {0, 0};
  bool available_ = true;
};

}  // namespace shell::gtk
