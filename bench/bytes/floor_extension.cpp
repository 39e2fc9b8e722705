// The floor's web-process side: takes a body message, maps its sealed memory file (or copies its inline bytes)
// and hands the page an ArrayBuffer over it, with nothing of the shell in between.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <webkit2/webkit-web-extension.h>
#include <cstring>

#include "platform/base/large_buffer.hpp"

namespace {

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  GVariant* params = webkit_user_message_get_parameters(message);
  if (params == nullptr) return FALSE;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  JSCContext* context = webkit_frame_get_js_context(webkit_web_page_get_main_frame(page));
#pragma GCC diagnostic pop
  // JavaScriptCore refuses buffers over outside memory in the web process (gigacage), so the bytes are read into
  // one the engine allocated.
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  JSCValue* buffer = nullptr;
  if (fds != nullptr && g_unix_fd_list_get_length(fds) > 0) {
    guint64 size = 0;
    g_variant_get(params, "(t)", &size);
    buffer = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
    gsize length = 0;
    auto* data = static_cast<char*>(jsc_value_typed_array_get_data(buffer, &length));
    platform::map_for_writing(data, length);  // as the program's helper does
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);
    for (gsize done = 0; done < length;) {
      const ssize_t n = pread(fd, data + done, length - done, static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<gsize>(n);
    }
    close(fd);
  } else {
    GVariant* bytes = g_variant_get_child_value(params, 0);
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(bytes, &size, 1);
    buffer = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
    gsize length = 0;
    std::memcpy(jsc_value_typed_array_get_data(buffer, &length), data, size);
    g_variant_unref(bytes);
  }
  JSCValue* receive = jsc_context_get_value(context, "__floorReceive");
  JSCValue* result = jsc_value_function_call(receive, JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
  g_object_unref(result);
  g_object_unref(receive);
  g_object_unref(buffer);
  g_object_unref(context);
  return TRUE;
}

// page → native: the typed array's bytes into a sealed memory file, its descriptor in a message to the view.
gboolean floor_post(JSCValue* array, gpointer page) {
  gsize size = 0;
  const char* data = static_cast<const char*>(jsc_value_typed_array_get_data(array, &size));
  const int fd = memfd_create("floor-up", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  for (gsize done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<gsize>(n);
  }
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  GUnixFDList* fds = g_unix_fd_list_new();
  g_unix_fd_list_append(fds, fd, nullptr);
  close(fd);
  webkit_web_page_send_message_to_view(static_cast<WebKitWebPage*>(page),
                                       webkit_user_message_new_with_fd_list("up", nullptr, fds), nullptr, nullptr,
                                       nullptr);
  g_object_unref(fds);
  return TRUE;
}

void on_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* post =
      jsc_value_new_function(context, "post", G_CALLBACK(floor_post), page, nullptr, G_TYPE_BOOLEAN, 1, JSC_TYPE_VALUE);
  jsc_context_set_value(context, "__floorPost", post);
  g_object_unref(post);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
                   }),
                   nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_cleared), nullptr);
}
