/*
 * Serves one-shot bodies to WebKit pages through a custom URI scheme. Producers put a content type
 * and body under a token in a ChannelStore, from any thread. When a page requests
 * "<scheme>://localhost/<token>", serve takes that body out of the store, so each token answers
 * once, and streams it back with a CORS header. Unknown tokens and methods other than GET get
 * plain-text errors. register_channel_scheme must run on the context before pages fetch from the
 * scheme, and its Scheme record lives until WebKit drops the handler.
 */
#include "shell/backends/gtk/channel.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string_view>

#include "shell/backends/gtk/gobject.hpp"

namespace shell::gtk {

void ChannelStore::offer(std::string token, ChannelBody body) {
  std::lock_guard lock(mutex_);
  // A second offer under the same token replaces the body still waiting, so only the latest one is
  // served.
  bodies_.insert_or_assign(std::move(token), std::move(body));
}

void ChannelStore::drop(const std::string& token) {
  std::lock_guard lock(mutex_);
  bodies_.erase(token);
}

std::optional<ChannelBody> ChannelStore::take(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto found = bodies_.find(token);
  if (found == bodies_.end()) return std::nullopt;
  // The body is moved out before the entry is erased, so the string is not copied; a second take
  // of the same token gets nullopt.
  std::optional<ChannelBody> body(std::move(found->second));
  bodies_.erase(found);
  return body;
}

namespace {

struct Scheme {
  std::string prefix;  // "<scheme>://localhost/"
  std::shared_ptr<ChannelStore> store;
};

void respond(WebKitURISchemeRequest* request, guint status, const char* reason, const char* content_type,
             GInputStream* stream, gint64 length) {
  // WebKit reads `stream` after this returns. The wildcard Access-Control-Allow-Origin lets pages
  // of any origin read the body, together with the CORS-enabled registration.
  auto response = adopt(webkit_uri_scheme_response_new(stream, length));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond_text(WebKitURISchemeRequest* request, guint status, const char* reason, const char* text) {
  // No free function is given, so `text` must outlive the stream; every caller passes a string
  // literal.
  auto stream = adopt(g_memory_input_stream_new_from_data(text, static_cast<gssize>(std::strlen(text)), nullptr));
  respond(request, status, reason, "text/plain; charset=utf-8", stream.get(), static_cast<gint64>(std::strlen(text)));
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const Scheme& scheme = *static_cast<const Scheme*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A null method is treated as GET.
  if (method != nullptr && std::strcmp(method, "GET") != 0) {
    respond_text(request, 405, "Method Not Allowed", "only GET");
    return;
  }
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.starts_with(scheme.prefix)) {
    respond_text(request, 404, "Not Found", "no such channel body");
    return;
  }
  std::string_view encoded = uri.substr(scheme.prefix.size());
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  GChars token(g_uri_unescape_segment(encoded.data(), encoded.data() + encoded.size(), nullptr));
  std::optional<ChannelBody> found;
  // A segment that fails to unescape leaves token null and gets the same 404 as an unknown token.
  if (token) found = scheme.store->take(token.get());
  if (!found) {
    respond_text(request, 404, "Not Found", "no such channel body");
    return;
  }
  // The body can be hundreds of MB: the stream reads the moved string in place and frees it when finalised.
  auto* body = new std::string(std::move(found->body));
  const auto length = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, body);
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  // This drops only this function's reference; the stream keeps the bytes, and with them the
  // string, alive until it is finalised.
  g_bytes_unref(bytes);
  // content_type is still intact, since only the body string was moved out of `found`.
  respond(request, 200, "OK", found->content_type.c_str(), stream.get(), length);
}

}  // namespace

void register_channel_scheme(WebKitWebContext* context, const std::string& scheme,
                             std::shared_ptr<ChannelStore> store) {
  // The prefix includes the host and its slash, so serve only has to strip it. The destroy notify
  // frees the Scheme when WebKit releases the handler, and its shared_ptr keeps the store alive
  // until then.
  auto* served = new Scheme{scheme + "://localhost/", std::move(store)};
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, served,
                                         [](gpointer data) { delete static_cast<Scheme*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell::gtk
