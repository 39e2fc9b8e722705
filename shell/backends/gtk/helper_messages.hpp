#pragma once
// Private to the GTK backend: the user messages it exchanges with its web-process helper. Byte arrays go as
// sealed memory files whose descriptors travel with the message.
#include <optional>
#include <string>
#include <vector>

#include "shell/core/page_value.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserMessage WebKitUserMessage;

namespace shell::gtk {

// Sends a body to the page shown in `view`, under `token`. False when a memory file cannot be made.
bool send_body(WebKitWebView* view, const std::string& token, const PageValue& value);
void send_drop(WebKitWebView* view, const std::string& token);

struct HelperCall {
  std::string document;  // the address of the document that posted, as the web process names it
  std::string text;
  std::vector<Bytes> buffers;
};
// A call the helper sent; nullopt for any other message or a malformed one.
std::optional<HelperCall> read_call(WebKitUserMessage* message);

}  // namespace shell::gtk
