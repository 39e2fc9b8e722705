// The floor: a bare WebKitGTK program moving bytes between native code and its page by each candidate path, with
// nothing of the shell in between. It prints one JSON line of page-side timings (ms, medians):
//   floor <extension dir> [MiB]
// Paths page-bound: the custom scheme (fetch, arrayBuffer), a user message to a web-process extension carrying a
// sealed memory file, the same with the bytes inline in the message; each ends with the page holding a plain
// array of numbers. Native-bound: a typed array through the extension as a sealed memory file, a POST body to the
// scheme. (A 64 MiB typed array posted to a script message handler took minutes: left out.)
// And the small-call floor: a message the native side answers at once by script evaluation.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <linux/memfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Bytes moved by each page-bound path; main replaces it from argv[2] in MiB, so "64" gives 64 <<
// 20 = 67108864. The page's uploads use four times this size.
std::size_t g_size = 16u << 20;
// Set once in main before the page loads, so every callback below can use it.
WebKitWebView* g_view = nullptr;

// The byte depends on both its position and its 4096-byte block. For example, i = 4097 gives
// (28679 + 1) & 0xff = 8.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  return s;
}

// Fire and forget: the result is ignored. The page learns the answer only through the window
// function that the script calls.
void eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(g_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The bytes are written through a shared mapping and then sealed against resizing and writing, so
// the receiver can read the file as fixed. If ftruncate fails, the process aborts.
int sealed_memfd(const std::string& bytes) {
  const int fd = memfd_create("floor-body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) std::abort();
  void* map = mmap(nullptr, bytes.size(), PROT_WRITE, MAP_SHARED, fd, 0);
  std::memcpy(map, bytes.data(), bytes.size());
  munmap(map, bytes.size());
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

// Builds the two page-bound bodies. With the descriptor, only the size travels in the "(t)" tuple.
// Inline, the whole byte array is copied into the message. The extension tells the two cases apart
// by whether a descriptor list is present.
void send_body(bool with_fd) {
  const std::string bytes = pattern(g_size);
  WebKitUserMessage* message;
  if (with_fd) {
    GUnixFDList* fds = g_unix_fd_list_new();
    const int fd = sealed_memfd(bytes);
    // The list holds its own duplicate of the descriptor, so this copy can be closed right away.
    g_unix_fd_list_append(fds, fd, nullptr);
    close(fd);
    message =
        webkit_user_message_new_with_fd_list("body", g_variant_new("(t)", static_cast<guint64>(bytes.size())), fds);
    g_object_unref(fds);
  } else {
    GVariant* ay = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
    message = webkit_user_message_new("body", g_variant_new_tuple(&ay, 1));
  }
  webkit_web_view_send_message_to_page(g_view, message, nullptr, nullptr, nullptr);
}

// Receives the extension's "up" message. A message without descriptors is left unhandled (FALSE).
// The file is copied out of a private mapping, and its size is acknowledged to the page, which
// compares it with the array's length.
gboolean on_view_message(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (fds == nullptr) return FALSE;
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);
  struct stat info {};
  fstat(fd, &info);
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  void* map = mmap(nullptr, bytes.size(), PROT_READ, MAP_PRIVATE, fd, 0);
  std::memcpy(bytes.data(), map, bytes.size());
  munmap(map, bytes.size());
  close(fd);
  eval("__floorAck(" + std::to_string(bytes.size()) + ")");
  return TRUE;
}

// Typed arrays and ArrayBuffers are acknowledged with their size. Strings are commands from the
// page's script.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (jsc_value_is_typed_array(value) || jsc_value_is_array_buffer(value)) {
    gsize size = 0;
    const void* data = jsc_value_is_typed_array(value) ? jsc_value_typed_array_get_data(value, &size)
                                                       : jsc_value_array_buffer_get_data(value, &size);
    // Reading the last byte through a volatile makes the data access itself part of the measured
    // path.
    volatile unsigned char sink = size ? static_cast<const unsigned char*>(data)[size - 1] : 0;
    (void)sink;
    eval("__floorAck(" + std::to_string(size) + ")");
    return;
  }
  char* text = jsc_value_to_string(value);
  std::string s(text);
  g_free(text);
  // "done " is five characters, so only the JSON is printed. Quitting the main loop lets main
  // return.
  if (s == "memfd") send_body(true);
  else if (s == "inline") send_body(false);
  else if (s == "small") eval("__floorAnswer()");
  else if (s.starts_with("progress ")) std::fprintf(stderr, "%s\n", s.c_str());
  else if (s.starts_with("done ")) {
    std::printf("%s\n", s.c_str() + 5);
    std::fflush(stdout);
    gtk_main_quit();
  }
}

// Built lazily by serve and kept alive for the process's lifetime, because the static GBytes over
// it does not own the memory and is still read after serve returns.
std::string g_body;

void allow_any_origin(WebKitURISchemeResponse* response) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
}

// A POST body is read in 64 KiB chunks and answered with its byte count as text, which the page
// compares with out.length. Any other request gets the whole pattern body.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && std::strcmp(method, "POST") == 0) {
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    std::size_t total = 0;
    if (in != nullptr) {
      static char chunk[1 << 16];
      for (gssize n; (n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr)) > 0;) total += n;
      g_object_unref(in);
    }
    // The stream wraps these bytes with no destroy function, so the string is allocated to outlive
    // this call.
    std::string* answer = new std::string(std::to_string(total));
    GInputStream* s = g_memory_input_stream_new_from_data(answer->data(), answer->size(), nullptr);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, answer->size());
    allow_any_origin(r);
    webkit_uri_scheme_request_finish_with_response(request, r);
    g_object_unref(r);
    g_object_unref(s);
    return;
  }
  // Rebuilt only when the size differs. Because g_size is fixed before the page loads, in practice
  // this builds once.
  if (g_body.size() != g_size) g_body = pattern(g_size);
  GBytes* bytes = g_bytes_new_static(g_body.data(), g_body.size());
  GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, static_cast<gint64>(g_body.size()));
  webkit_uri_scheme_response_set_content_type(r, "application/octet-stream");
  allow_any_origin(r);
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(s);
}

// next() parks a single resolver in `waiting`. Each __floor* callback takes and clears it, so only
// one request is in flight at a time. time() runs f sequentially, reports the median as progress
// on stderr, and returns it. Small calls are timed as 30 batches of 50, taking each batch's mean
// and then the median. An unhandled rejection posts a "done" line with the error so the process
// still ends. RUNS and SIZE are replaced textually in main.
constexpr const char* kPage = R"html(<!doctype html><title>floor</title><script>
const post = m => window.webkit.messageHandlers.floor.postMessage(m);
const median = a => { a = a.slice().sort((x, y) => x - y); return a[a.length >> 1]; };
let waiting = null;
window.__floorReceive = buf => { const w = waiting; waiting = null; w(buf); };
window.__floorAck = n => { const w = waiting; waiting = null; w(n); };
window.__floorAnswer = () => { const w = waiting; waiting = null; w(); };
const next = () => new Promise(r => { waiting = r; });
const toArray = {
  from: u8 => Array.from(u8),
  loop: u8 => { const n = u8.length, a = new Array(n); for (let i = 0; i < n; i++) a[i] = u8[i]; return a; },
  slice: u8 => Array.prototype.slice.call(u8),
};
let first = 0;  // the first run of the latest timing: the engine's memory still fresh, as in a program's one call
async function time(runs, f) { const t = []; for (let i = 0; i < runs; i++) { const s = performance.now(); await f(); t.push(performance.now() - s); } first = t[0]; post("progress " + median(t) + " " + f.toString().slice(0, 70)); return median(t); }
window.addEventListener("unhandledrejection", e => post("done {\"error\":" + JSON.stringify(String(e.reason)) + "}"));
window.addEventListener("load", async () => {
  const r = {};
  const runs = RUNS;
  const build = toArray.loop;  // the bridge's way
  // First, while the engine's memory is fresh, as it is for the program's one import.
  r.memfd = await time(runs, async () => { const p = next(); post("memfd"); const b = await p; if (build(b).length !== SIZE) throw 2; });
  r.memfd_first = first;
  const u8 = new Uint8Array(SIZE);
  for (const [k, f] of Object.entries(toArray)) { r["build_" + k] = await time(runs, () => { if (f(u8).length !== SIZE) throw 0; }); post("progress " + k + " " + r["build_" + k]); }
  r.scheme = await time(runs, async () => { const b = await (await fetch("floor://body/")).arrayBuffer(); if (build(new Uint8Array(b)).length !== SIZE) throw 1; });
  r.memfd_buffer_only = await time(runs, async () => { const p = next(); post("memfd"); const b = await p; if (b.length !== SIZE) throw 2; });
  r.inline = await time(runs, async () => { const p = next(); post("inline"); const b = await p; if (build(b).length !== SIZE) throw 3; });
  const small = [];
  for (let b = 0; b < 30; b++) { const s = performance.now(); for (let i = 0; i < 50; i++) { const p = next(); post("small"); await p; } small.push((performance.now() - s) / 50); }
  r.small = median(small);
  const out = new Uint8Array(SIZE * 4);
  r.up_helper_64 = await time(runs, async () => { const p = next(); window.__floorPost(out); if (await p !== out.length) throw 4; });
  r.up_scheme_64 = await time(runs, async () => { const t = await (await fetch("floor://up/", {method: "POST", body: out})).text(); if (+t !== out.length) throw 5; });
  post("done " + JSON.stringify(r));
});
</script>)html";

}  // namespace

// The arguments are the extension directory (required, else exit code 2), an optional MiB count,
// and an optional run count.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (argc > 2) g_size = std::strtoull(argv[2], nullptr, 10) << 20;
  gtk_init(&argc, &argv);
  // An ephemeral context, so no stored site data carries between runs.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_web_extensions_directory(context, argv[1]);
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                              "floor");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), nullptr);
  // The name "floor" matches both the signal detail above and window.webkit.messageHandlers.floor
  // in the page.
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  g_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // This signal carries the extension's "up" messages, which hold the uploaded typed array.
  g_signal_connect(g_view, "user-message-received", G_CALLBACK(on_view_message), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  gtk_widget_show_all(window);
  std::string page(kPage);
  page.replace(page.find("SIZE"), 4, std::to_string(g_size));
  // Runs defaults to "5". Every occurrence of each placeholder is replaced, including SIZE * 4 in
  // the upload size.
  const std::string runs = argc > 3 ? argv[3] : "5";
  while (page.find("RUNS") != std::string::npos) page.replace(page.find("RUNS"), 4, runs);
  while (page.find("SIZE") != std::string::npos) page.replace(page.find("SIZE"), 4, std::to_string(g_size));
  webkit_web_view_load_html(g_view, page.c_str(), "floor://page/");
  // Blocks until the page posts "done ". The exit code is 0 even when that line reports an error.
  gtk_main();
  return 0;
}
