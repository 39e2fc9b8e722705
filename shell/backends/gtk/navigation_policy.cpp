/*
 * Keeps a list of refused hosts and hooks it to a web view's decide-policy signal, so navigation
 * and new-window requests to those hosts are ignored. Hosts are folded the same way on both sides,
 * so "Example.COM." matches "example.com". Each view keeps its own heap copy of the shared
 * pointer, freed when the signal handler goes away.
 */
#include "shell/backends/gtk/navigation_policy.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>

namespace shell::gtk {
namespace {

// Each character goes through unsigned char so bytes above 127 are valid for tolower. All trailing
// dots are removed, so "host.." becomes "host".
std::string folded_host(std::string_view host) {
  std::string out(host);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Other decisions, such as responses, are left to the next handler or the default by returning
  // FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const auto& policy = *static_cast<std::shared_ptr<const NavigationPolicy>*>(data);
  // FALSE lets the request go ahead as usual; TRUE after ignoring stops any further handling.
  if (uri == nullptr || !policy->refuses(uri)) return FALSE;
  g_message("refused a navigation to %s", uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

NavigationPolicy::NavigationPolicy(std::vector<std::string> refused_hosts) {
  for (const auto& host : refused_hosts) refused_.push_back(folded_host(host));
}

bool NavigationPolicy::refuses(std::string_view address) const {
  if (refused_.empty()) return false;
  const std::string text(address);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  // An address g_uri_parse cannot read as an absolute URI is not refused.
  if (uri == nullptr) return false;
  const char* host = g_uri_get_host(uri);
  const bool refused =
      host != nullptr && std::find(refused_.begin(), refused_.end(), folded_host(host)) != refused_.end();
  g_uri_unref(uri);
  return refused;
}

void guard_navigations(WebKitWebView* view, std::shared_ptr<const NavigationPolicy> policy) {
  // The destroy notify deletes this copy when the handler is disconnected or the view is
  // finalised, so the policy stays alive exactly as long as the handler.
  auto* held = new std::shared_ptr<const NavigationPolicy>(std::move(policy));
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_decide_policy), held,
      [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<const NavigationPolicy>*>(p); }, GConnectFlags{});
}

}  // namespace shell::gtk
