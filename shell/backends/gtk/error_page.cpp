/*
 * Builds the page a web view shows when a top-frame load fails, and watches the network so such
 * pages can be retried. error_page_html first drops failures that need no page: no error,
 * cancellations, policy interruptions, plug-ins and downloads. It then joins the doctype, the root
 * tag, the styled head, a plain reason, a retry button carrying the escaped failed address, and
 * the escaped technical message. NetworkWatch takes a reference to the default GNetworkMonitor and
 * remembers whether the network is available. It calls its callback only when the network goes
 * from unavailable to available, and it disconnects both handlers before dropping the reference.
 */
#include "shell/backends/gtk/error_page.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace shell::gtk {
namespace {

// Replaces the five characters that could close an attribute value or open a tag, so both the
// address and the error message stay text. For example, `a"<b` becomes `a&quot;&lt;b`. Every other
// byte, including multibyte UTF-8, is copied unchanged.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Why, in the words of a person who does not know what a resolver is.
const char* plain_reason(const GError* error) {
  // Domains are tested before codes, so a resolver failure gets the same wording as
  // G_IO_ERROR_HOST_NOT_FOUND.
  if (error->domain == G_RESOLVER_ERROR)
    return "Die Adresse des Dienstes lässt sich nicht finden. Wahrscheinlich besteht gerade keine Verbindung zum "
           "Internet.";
  if (error->domain == G_TLS_ERROR) return "Eine sichere Verbindung zum Dienst ließ sich nicht herstellen.";
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_HOST_NOT_FOUND:
        return "Die Adresse des Dienstes lässt sich nicht finden. Wahrscheinlich besteht gerade keine Verbindung "
               "zum Internet.";
      case G_IO_ERROR_CONNECTION_REFUSED:
        return "Der Dienst nimmt gerade keine Verbindungen an. Vielleicht wird er gewartet oder ist gestört.";
      case G_IO_ERROR_TIMED_OUT: return "Der Dienst hat nicht rechtzeitig geantwortet.";
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return "Das Netzwerk ist nicht erreichbar. Bitte prüfe die Verbindung zum Internet.";
      default: break;
    }
  }
  // Reached by any other domain and by G_IO_ERROR codes that fall out of the switch.
  return "Die Seite des Dienstes ließ sich nicht laden.";
}

constexpr std::string_view kDoctype = "<!doctype html>\n";
// A frameless window has no edge of its own: over a window showing the same page it would not be seen at all.
constexpr std::string_view kFramelessRoot = "<html lang=\"de\" class=\"frameless\">";
constexpr std::string_view kFramedRoot = "<html lang=\"de\">";
constexpr std::string_view kHead = R"(<head><meta charset="utf-8"><title>Dienst nicht erreichbar</title>
<style>
html, body { height: 100%; margin: 0; }
body { display: flex; align-items: center; justify-content: center; background: #f5f5f7; color: #1d1d1f;
       font: 16px/1.5 system-ui, sans-serif; }
.frameless body { box-sizing: border-box; border: 1px solid #8e8e93; }
main { max-width: 30em; padding: 2em; text-align: center; }
h1 { font-size: 1.5em; margin: 0 0 .6em; }
button { font: inherit; padding: .6em 1.6em; margin: 1em 0; border: 0; border-radius: .5em; background: #3b5bdb;
         color: #fff; cursor: pointer; }
button:focus { outline: 3px solid #91a7ff; }
.small { color: #6e6e73; font-size: .85em; }
</style></head>
<body><main>
<h1>Der Dienst ist gerade nicht erreichbar</h1>
<p>)";

}  // namespace

std::optional<std::string> error_page_html(const GError* error, std::string_view address, bool frameless) {
  // Returning nothing tells on_load_failed to leave the failure to WebKit.
  if (error == nullptr) return std::nullopt;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE) ||
      error->domain == WEBKIT_PLUGIN_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR) {
    return std::nullopt;
  }
  std::string page(kDoctype);
  // The frameless class turns on the body border rule in kHead's style sheet.
  page += frameless ? kFramelessRoot : kFramedRoot;
  page += kHead;
  page += plain_reason(error);
  // A reload would reload this page itself: the button loads the address that failed.
  page += "</p>\n<button id=\"retry\" autofocus data-address=\"";
  // A quote in the address becomes &quot;, so it cannot end data-address. The onclick reads the
  // value back through dataset, where the browser has already unescaped it.
  page += html_escaped(address);
  page +=
      "\" onclick=\"location.assign(this.dataset.address)\">Erneut versuchen</button>\n"
      "<p class=\"small\">Sobald das Netzwerk wieder da ist, lädt die Seite von selbst neu.</p>\n"
      "<p class=\"small\">Technische Angabe: ";
  // The message may be null, which gives an empty technical line.
  page += html_escaped(error->message != nullptr ? error->message : "");
  page += "</p>\n</main></body></html>\n";
  return page;
}

// When there is no default monitor, monitor_ stays null, both handlers stay 0 and available_ keeps
// its default of true. on_back_ is then never called, and the destructor returns at once.
NetworkWatch::NetworkWatch(std::function<void()> on_back) : on_back_(std::move(on_back)) {
  monitor_ = g_network_monitor_get_default();
  if (monitor_ == nullptr) return;
  g_object_ref(monitor_);
  // Seeded here so the first signal counts as a return only if the network was unavailable at
  // construction or at the last check.
  available_ = g_network_monitor_get_network_available(monitor_) != FALSE;
  // Shared by both signal handlers. It captures nothing, so the wrappers below can call it and
  // still convert to plain function pointers. When both signals fire for one change, the second
  // call sees `was` already true, so on_back_ runs once per transition.
  static constexpr auto recheck = [](GNetworkMonitor* monitor, gpointer self) {
    auto* watch = static_cast<NetworkWatch*>(self);
    const bool was = watch->available_;
    watch->available_ = g_network_monitor_get_network_available(monitor) != FALSE;
    // on_back_ may be empty; it is then skipped.
    if (watch->available_ && !was && watch->on_back_) watch->on_back_();
  };
  auto changed = +[](GNetworkMonitor* monitor, gboolean, gpointer self) { recheck(monitor, self); };
  auto notified = +[](GObject* monitor, GParamSpec*, gpointer self) { recheck(G_NETWORK_MONITOR(monitor), self); };
  // The route watchers say "network-changed"; the NetworkManager monitor only notifies its property when the
  // connectivity changes.
  handlers_[0] = g_signal_connect(monitor_, "network-changed", G_CALLBACK(changed), this);
  // `this` is the user data, so the watch must stay at one address while connected; copying is
  // deleted for that reason, and the destructor ends both connections.
  handlers_[1] = g_signal_connect(monitor_, "notify::network-available", G_CALLBACK(notified), this);
}

NetworkWatch::~NetworkWatch() {
  if (monitor_ == nullptr) return;
  // A handler id of 0 means that connection was never made.
  for (unsigned long handler : handlers_)
    if (handler != 0) g_signal_handler_disconnect(monitor_, handler);
  // The reference is dropped only after the disconnects, so no signal can reach a destroyed watch.
  g_object_unref(monitor_);
}

}  // namespace shell::gtk
