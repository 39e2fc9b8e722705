#pragma once
// Private to the GTK backend: navigations a web view refuses in every frame.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace shell::gtk {

// Hosts whose addresses are never loaded from the network, compared without letter case and final ".".
class NavigationPolicy {
 public:
  explicit NavigationPolicy(std::vector<std::string> refused_hosts);
  bool refuses(std::string_view address) const;

 private:
  std::vector<std::string> refused_;
};

// Ignores every navigation of `view`, top frame or any other, to an address the policy refuses.
void guard_navigations(WebKitWebView* view, std::shared_ptr<const NavigationPolicy> policy);

}  // namespace shell::gtk
