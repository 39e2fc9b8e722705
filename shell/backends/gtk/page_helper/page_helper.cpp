// The GTK backend's helper inside each web process. It lends the top frame's bridge, for a moment at document
// start, an object with two functions: post(text, byteArrays) sends a call with its typed arrays raw, each in
// a sealed memory file; take(token) gives a body that arrived ([text, Uint8Array…]) once. A body is sent before
// the script that names it, on the same connection, so it is there when asked for. Bodies live with their
// document: a new one drops them all.
// The web process keeps its sandbox: memory files arrive as descriptors in the engine's own messages.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <map>
#include <string>

#include "platform/base/large_buffer.hpp"
#include "shell/bridge/protocol.hpp"

namespace {

namespace proto = shell::bridge;

struct PageState {
  WebKitWebPage* page = nullptr;
  JSCContext* context = nullptr;  // the top frame's main world of the current document
  std::map<std::string, JSCValue*> bodies;

  void clear() {
    for (auto& [token, body] : bodies) g_object_unref(body);
    bodies.clear();
    if (context != nullptr) g_object_unref(context);
    context = nullptr;
  }
};

std::map<guint64, PageState> g_pages;

PageState* state_of(gpointer id) {
  auto it = g_pages.find(reinterpret_cast<guintptr>(id));
  return it == g_pages.end() ? nullptr : &it->second;
}

const std::string& name(std::string_view text) {
  static std::map<std::string_view, std::string> names;
  auto [it, added] = names.try_emplace(text, text);
  return it->second;
}

// A sealed memory file holding `size` bytes at `data`; -1 when the system refuses.
int sealed_file(const void* data, gsize size) {
  const int fd = memfd_create("shell-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  const char* p = static_cast<const char*>(data);
  for (gsize done = 0; done < size;) {
    const ssize_t n = write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<gsize>(n);
  }
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

gboolean native_post(JSCValue* text, JSCValue* arrays, gpointer id) {
  PageState* state = state_of(id);
  if (state == nullptr || !jsc_value_is_string(text) || !jsc_value_is_array(arrays)) return FALSE;
  GUnixFDList* fds = g_unix_fd_list_new();
  JSCValue* length = jsc_value_object_get_property(arrays, "length");
  const gint32 count = jsc_value_to_int32(length);
  g_object_unref(length);
  bool good = true;
  for (gint32 i = 0; i < count && good; ++i) {
    JSCValue* array = jsc_value_object_get_property_at_index(arrays, static_cast<guint>(i));
    gsize size = 0;
    const void* data = nullptr;
    if (jsc_value_is_typed_array(array)) data = jsc_value_typed_array_get_data(array, &size);
    else good = false;
    if (good) {
      const int fd = sealed_file(data, size);
      good = fd >= 0 && g_unix_fd_list_append(fds, fd, nullptr) >= 0;
      if (fd >= 0) close(fd);
    }
    g_object_unref(array);
  }
  if (good) {
    char* body = jsc_value_to_string(text);
    // The document's own address, read in the bridge's world where the page cannot change it: the page's and
    // the frame's may already name a page still being loaded, whose origin the view refuses, and the call would
    // never settle.
    JSCValue* location = jsc_context_get_value(state->context, "location");
    JSCValue* href = jsc_value_object_get_property(location, "href");
    char* uri = jsc_value_is_string(href) ? jsc_value_to_string(href) : nullptr;
    g_object_unref(href);
    g_object_unref(location);
    GVariant* params = g_variant_new("(ss)", uri != nullptr ? uri : "", body);
    g_free(uri);
    g_free(body);
    webkit_web_page_send_message_to_view(
        state->page, webkit_user_message_new_with_fd_list(name(proto::kCallMessage).c_str(), params, fds), nullptr,
        nullptr, nullptr);
  }
  g_object_unref(fds);
  return good ? TRUE : FALSE;
}

JSCValue* native_take(JSCValue* token, gpointer id) {
  PageState* state = state_of(id);
  JSCContext* context = jsc_value_get_context(token);
  if (state == nullptr || !jsc_value_is_string(token)) return jsc_value_new_undefined(context);
  char* key = jsc_value_to_string(token);
  auto it = state->bodies.find(key);
  g_free(key);
  if (it == state->bodies.end()) return jsc_value_new_undefined(context);
  JSCValue* body = it->second;  // the reference goes to the caller
  state->bodies.erase(it);
  return body;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const guint64 key = webkit_web_page_get_id(page);
  PageState& state = g_pages[key];
  state.clear();
  state.page = page;
  state.context = webkit_frame_get_js_context_for_script_world(frame, world);
  gpointer id = reinterpret_cast<gpointer>(static_cast<guintptr>(key));
  JSCValue* native = jsc_value_new_object(state.context, nullptr, nullptr);
  JSCValue* post = jsc_value_new_function(state.context, "post", G_CALLBACK(native_post), id, nullptr, G_TYPE_BOOLEAN,
                                          2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* take = jsc_value_new_function(state.context, "take", G_CALLBACK(native_take), id, nullptr, JSC_TYPE_VALUE,
                                          1, JSC_TYPE_VALUE);
  jsc_value_object_set_property(native, "post", post);
  jsc_value_object_set_property(native, "take", take);
  jsc_context_set_value(state.context, name(proto::kNativeGlobal).c_str(), native);
  for (JSCValue* v : {native, post, take}) g_object_unref(v);
}

// A body for the current document: its text, then each byte array read into a typed array of the engine's own
// memory (JavaScriptCore refuses buffers over outside memory in the web process).
void receive_body(PageState& state, WebKitUserMessage* message) {
  const char* token = nullptr;
  const char* text = nullptr;
  g_variant_get(webkit_user_message_get_parameters(message), "(&s&s)", &token, &text);
  JSCValue* body = jsc_value_new_array(state.context, G_TYPE_NONE);
  JSCValue* json = jsc_value_new_string(state.context, text);
  jsc_value_object_set_property_at_index(body, 0, json);
  g_object_unref(json);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  const int count = fds != nullptr ? g_unix_fd_list_get_length(fds) : 0;
  for (int i = 0; i < count; ++i) {
    const int fd = g_unix_fd_list_get(fds, i, nullptr);
    struct stat info {};
    const gsize size = fd >= 0 && fstat(fd, &info) == 0 ? static_cast<gsize>(info.st_size) : 0;
    JSCValue* array = jsc_value_new_typed_array(state.context, JSC_TYPED_ARRAY_UINT8, size);
    gsize length = 0;
    char* data = static_cast<char*>(jsc_value_typed_array_get_data(array, &length));
    // The engine hands out a large buffer untouched: mapped in one call before the copy fills it.
    platform::map_for_writing(data, length);
    for (gsize done = 0; done < length;) {
      const ssize_t n = pread(fd, data + done, length - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<gsize>(n);
    }
    if (fd >= 0) close(fd);
    jsc_value_object_set_property_at_index(body, static_cast<guint>(i + 1), array);
    g_object_unref(array);
  }
  auto [it, added] = state.bodies.try_emplace(token, body);
  if (!added) {
    g_object_unref(it->second);
    it->second = body;
  }
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  auto it = g_pages.find(webkit_web_page_get_id(page));
  const std::string_view what = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (what == proto::kBodyMessage) {
    if (it != g_pages.end() && it->second.context != nullptr && params != nullptr &&
        g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) {
      receive_body(it->second, message);
    }
    return TRUE;
  }
  if (what == proto::kDropMessage) {
    if (it != g_pages.end() && params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
      const char* token = nullptr;
      g_variant_get(params, "(&s)", &token);
      if (auto body = it->second.bodies.find(token); body != it->second.bodies.end()) {
        g_object_unref(body->second);
        it->second.bodies.erase(body);
      }
    }
    return TRUE;
  }
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  g_object_weak_ref(
      G_OBJECT(page),
      [](gpointer key, GObject*) {
        auto it = g_pages.find(reinterpret_cast<guintptr>(key));
        if (it == g_pages.end()) return;
        it->second.clear();
        g_pages.erase(it);
      },
      reinterpret_cast<gpointer>(static_cast<guintptr>(webkit_web_page_get_id(page))));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
