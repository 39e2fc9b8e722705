// The desktop backend: GTK 3 windows, each holding one WebKitGTK web view, and the GLib main loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/json/json_text.hpp"
#include "shell/backends/gtk/channel.hpp"
#include "shell/backends/gtk/clipboard.hpp"
#include "shell/backends/gtk/desktop_queries.hpp"
#include "shell/backends/gtk/dialogs.hpp"
#include "shell/backends/gtk/drops.hpp"
#include "shell/backends/gtk/error_page.hpp"
#include "shell/backends/gtk/gobject.hpp"
#include "shell/backends/gtk/gtk_backend.hpp"
#include "shell/backends/gtk/helper_messages.hpp"
#include "shell/backends/gtk/key_grabs.hpp"
#include "shell/backends/gtk/navigation_policy.hpp"
#include "shell/backends/gtk/tray.hpp"
#include "shell/backends/gtk/window_facts.hpp"
#include "shell/bridge/byte_refs.hpp"
#include "shell/bridge/protocol.hpp"
#include "shell/bridge/scripts.hpp"
#include "shell/core/backend.hpp"

namespace shell::gtk {
namespace {

// The isolated world that alone can reach the native message handler, and the handler's name in it.
const std::string kWorld(bridge::kRelayWorld);
const std::string kHandler(bridge::kMessageHandler);

// WebKitUserScript is a boxed type with its own reference count, not a GObject, so GObjectUnref
// cannot release it.
struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

class GtkBackend;

// The per-window record. The backend's map holds the lasting strong pointer; signal handlers hold
// only Tokens and lock them briefly. Erasing the map entry therefore ends the record once the
// current handler returns.
struct WindowState {
  GtkBackend* backend = nullptr;
  std::string label;
  // Each widget holds a reference taken through retain, so it outlives its GTK container for as
  // long as this state lives.
  GObjectPtr<GtkWidget> window;
  GObjectPtr<GtkWidget> view;
  GObjectPtr<WebKitUserContentManager> content;
  // Kept only to answer min_size(); create_window sets the GTK size hint separately.
  std::optional<Size> min_size;
  // These flags feed on_realize and window_info. They are fixed at creation, because nothing shown
  // here updates them.
  bool closable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool always_on_top = false;
  // Origin of the top frame's committed document. A message counts only when the document that sent it has
  // this origin: while a navigation is provisional or a replaced process drains, the view's address already
  // names the next page, and a call must not borrow its rights.
  std::string document_origin;
  // It starts at zeros. The first configure event at 0,0 with a size of 800x600 therefore reports
  // only Resized.
  GdkRectangle frame{};  // last configured position and size, for Moved and Resized
  // The built-in page shown for a failed load: asked for, then shown. It keeps the failed address as its own
  // but gets no rights: its document origin stays empty.
  bool error_page_asked = false;
  // True from the commit of the built-in page until the next commit; reload_error_pages retries
  // only these windows.
  bool error_page_shown = false;
  // Set together with error_page_asked and used by reload_error_pages.
  std::string failed_address;
  // The window's box owns the bar widget; set_window_menu destroys and replaces it.
  GtkWidget* menu_bar = nullptr;  // above the view, once the window has one
};

// Signal handlers hold one of these; a signal that arrives after its window is gone does nothing.
using Token = std::weak_ptr<WindowState>;

// `data` is the heap Token that connect allocated. The lock yields null once the window's record
// has been released.
std::shared_ptr<WindowState> owner(gpointer data) { return static_cast<Token*>(data)->lock(); }

// Each connection gets its own Token, freed by the destroy notify when the handler is disconnected
// or the instance is finalised. The reinterpret_cast checks nothing, so each callback's parameters
// must match its signal exactly.
template <class Callback>
void connect(gpointer instance, const char* signal, Callback callback, const std::shared_ptr<WindowState>& state) {
  g_signal_connect_data(
      instance, signal, reinterpret_cast<GCallback>(callback), new Token(state),
      [](gpointer data, GClosure*) { delete static_cast<Token*>(data); }, GConnectFlags{});
}

GtkWindow* as_window(const WindowState& state) { return GTK_WINDOW(state.window.get()); }

// Physical pixels per GTK pixel of the window's monitor (GDK_SCALE on X11).
int scale_of(const WindowState& state) { return std::max(1, gtk_widget_get_scale_factor(state.window.get())); }

// Turns GTK pixels into physical ones. For example, 800x600 at scale 2 becomes 1600x1200.
Size operator*(Size size, int scale) { return Size{size.width * scale, size.height * scale}; }
WebKitWebView* as_view(const WindowState& state) { return WEBKIT_WEB_VIEW(state.view.get()); }

// "scheme://host:port" for addresses with a host, the address without its fragment otherwise (data:, about:).
std::string origin_of(const char* address) {
  // A null or unparseable address yields an empty origin, and an empty document origin rejects
  // every message.
  if (address == nullptr) return {};
  GUri* uri = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return {};
  std::string origin;
  const char* host = g_uri_get_host(uri);
  if (host != nullptr && *host != '\0') {
    origin = std::string(g_uri_get_scheme(uri)) + "://" + host + ":" + std::to_string(g_uri_get_port(uri));
  } else {
    const std::string_view whole(address);
    // For host-less addresses the whole text before '#' is the origin, so a data: page matches
    // only a sender with that same content.
    origin = whole.substr(0, whole.find('#'));
  }
  g_uri_unref(uri);
  return origin;
}

// Checks X11 before Wayland and names the first variable that is set, so a failed init says which
// display could not be opened.
std::string display_error() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = g_getenv(name);
    if (value != nullptr && *value != '\0') return std::string("cannot open display: ") + value;
  }
  return "no display";
}

// Web processes of the 4.1 API run unconfined unless asked. Asking where bubblewrap cannot make its namespaces
// (no bwrap, namespaces refused inside a container) would leave every page blank, so try it once first, with
// the namespaces WebKit asks for.
bool sandbox_can_run() {
  constexpr const char* kBwrap = "/usr/bin/bwrap";
  if (!g_file_test(kBwrap, G_FILE_TEST_IS_EXECUTABLE)) return false;
  const char* argv[] = {kBwrap,          "--ro-bind",     "/",  "/",    "--unshare-pid", "--unshare-net",
                        "--unshare-ipc", "--unshare-uts", "--", "true", nullptr};
  int status = 0;
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  // A binary that cannot be spawned counts as no sandbox.
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, flags, nullptr, nullptr, nullptr, nullptr, &status,
                    nullptr)) {
    return false;
  }
  // A nonzero exit or a death by signal also counts as no sandbox.
  return g_spawn_check_wait_status(status, nullptr) != FALSE;
}

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override;

#include "shell/backends/operations/desktop.inc"
#include "shell/backends/operations/event_loop.inc"
#include "shell/backends/operations/page_channel.inc"
#include "shell/backends/operations/windows.inc"

  // Null before init and again once destruction starts; every handler checks it before reporting.
  BackendHost* host() const { return host_; }
  // Drops the map's strong pointer. on_destroy calls it while its own lock keeps the state alive.
  void forget(const std::string& label) { windows_.erase(label); }

 private:
  Result<WindowState*> find(std::string_view label) const;
  GObjectPtr<WebKitUserContentManager> make_content_manager(const std::shared_ptr<WindowState>& state);
  void connect_window(const std::shared_ptr<WindowState>& state, bool zoom_hotkeys);
  void connect_view(const std::shared_ptr<WindowState>& state);
  GtkWindow* parent_window(const std::string& label) const;
  void reload_error_pages();

  BackendHost* host_ = nullptr;
  // Recorded again in init, so the thread that initialised the backend is the one on_main_thread
  // recognises.
  std::thread::id main_thread_ = std::this_thread::get_id();
  // Set only by a successful init, so it doubles as the "initialised" test in init, create_window
  // and the dialogs.
  GObjectPtr<WebKitWebContext> context_;
  // One relay script, added to every window's content manager.
  UserScriptPtr relay_;
  std::vector<UserScriptPtr> page_scripts_;
  // Shared with the scheme handler registered in init; offer_body and withdraw_body fill and empty
  // it.
  std::shared_ptr<ChannelStore> channel_ = std::make_shared<ChannelStore>();
  std::shared_ptr<const NavigationPolicy> navigation_;
  // Its callback captures `this` and walks windows_, so the destructor resets it first.
  std::unique_ptr<NetworkWatch> network_;
  bool helper_ = false;  // the web processes load the helper that carries bodies and typed arrays raw
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows_;
  std::unique_ptr<Dialogs> dialogs_ = std::make_unique<Dialogs>();
  std::unique_ptr<StatusNotifierTrays> trays_ =
      std::make_unique<StatusNotifierTrays>([this]() -> BackendHost* { return host_; });
  std::unique_ptr<KeyGrabs> keys_;
  // Lets a quit that arrives before run make run return at once.
  bool quit_requested_ = false;
  int exit_code_ = 0;
};

// ---- window and web view signals ----

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto state = owner(data);
  // Without a host, returning FALSE lets GTK close and destroy the window.
  if (!state || state->backend->host() == nullptr) return FALSE;
  // TRUE keeps the window open, so the host's answer decides whether the close goes ahead.
  return state->backend->host()->on_window_event(state->label, WindowEventKind::CloseRequested) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto state = owner(data);
  if (!state) return;
  state->backend->forget(state->label);  // `state` keeps it alive until this returns
  // host_ is null during the backend's destructor, so windows destroyed there report nothing.
  if (state->backend->host() != nullptr)
    state->backend->host()->on_window_event(state->label, WindowEventKind::Destroyed);
}

gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto state = owner(data);
  if (state && state->backend->host() != nullptr) {
    state->backend->host()->on_window_event(state->label,
                                            event->in ? WindowEventKind::Focused : WindowEventKind::Unfocused);
  }
  // FALSE lets GTK go on with its default focus handling.
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto state = owner(data);
  if (!state) return FALSE;
  const GdkRectangle before = state->frame;
  // Updated even without a host, so later comparisons start from the real frame. From
  // {0,0,800,600}, an event at x=10 with the same size reports only Moved.
  state->frame = {event->x, event->y, event->width, event->height};
  if (BackendHost* host = state->backend->host()) {
    if (before.x != event->x || before.y != event->y) host->on_window_event(state->label, WindowEventKind::Moved);
    if (before.width != event->width || before.height != event->height) {
      host->on_window_event(state->label, WindowEventKind::Resized);
    }
  }
  return FALSE;
}

// GTK 3 has no setters for these; the window manager learns them from the window's allowed functions.
void on_realize(GtkWidget* widget, gpointer data) {
  auto state = owner(data);
  // When all three functions are allowed, the window manager's defaults stay untouched.
  if (!state || (state->closable && state->minimizable && state->maximizable)) return;
  // With GDK_FUNC_ALL set, the other bits name the functions to remove. A window that is only not
  // closable gets ALL|CLOSE: every function except close.
  int removed = GDK_FUNC_ALL;
  if (!state->closable) removed |= GDK_FUNC_CLOSE;
  if (!state->minimizable) removed |= GDK_FUNC_MINIMIZE;
  if (!state->maximizable) removed |= GDK_FUNC_MAXIMIZE;
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(removed));
}

// Only connected when the window asks for zoom hotkeys: Ctrl with +, - or 0.
gboolean on_zoom_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto state = owner(data);
  // Without Ctrl the key goes on to the page.
  if (!state || (event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  WebKitWebView* view = as_view(*state);
  const double level = webkit_web_view_get_zoom_level(view);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    // Each step multiplies by 1.1, so 1.0 becomes 1.1 and then 1.21. Minus divides by the same
    // factor, so plus followed by minus returns to the previous level.
    case GDK_KEY_KP_Add: webkit_web_view_set_zoom_level(view, level * 1.1); return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract: webkit_web_view_set_zoom_level(view, level / 1.1); return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0: webkit_web_view_set_zoom_level(view, 1.0); return TRUE;
    // Other Ctrl keys are not consumed.
    default: return FALSE;
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Only a commit changes which document is shown, so only commits update the origin and reset the
  // page.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto state = owner(data);
  if (!state) return;
  // The flag that on_load_failed set decides whether this commit is the built-in page. It is
  // cleared so the next commit is judged afresh.
  state->error_page_shown = std::exchange(state->error_page_asked, false);
  // The built-in page gets an empty origin, so on_script_message and on_user_message drop whatever
  // it sends.
  state->document_origin = state->error_page_shown ? std::string() : origin_of(webkit_web_view_get_uri(view));
  // Every commit, the built-in page's included, tells the host that the page was replaced.
  if (state->backend->host() != nullptr) state->backend->host()->on_page_reset(state->label);
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* uri, GError* error, gpointer data) {
  auto state = owner(data);
  // While a built-in page is pending, a further failure, including its own, falls to WebKit's
  // default handling instead of starting another.
  if (!state || state->error_page_asked || uri == nullptr) return FALSE;
  // An undecorated window counts as frameless and gets the page's own border.
  auto page = error_page_html(error, uri, !gtk_window_get_decorated(as_window(*state)));
  if (!page) return FALSE;
  state->error_page_asked = true;
  state->failed_address = uri;
  // The failed address is passed as the page's address, so current_url and the retry button keep
  // the address that failed.
  webkit_web_view_load_alternate_html(view, page->c_str(), uri, nullptr);
  // TRUE tells WebKit the failure is handled, so it shows no page of its own.
  return TRUE;
}

// The relay posts "<document address>\n<bridge text>".
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto state = owner(data);
  if (!state || state->backend->host() == nullptr) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GChars text(jsc_value_to_string(value));
  std::string_view message(text.get());
  const auto split = message.find('\n');
  // A message without a newline is dropped.
  if (split == std::string_view::npos) return;
  const std::string sender(message.substr(0, split));
  if (state->document_origin.empty() || origin_of(sender.c_str()) != state->document_origin) return;
  state->backend->host()->on_page_message(state->label, sender, std::string(message.substr(split + 1)));
}

// A call whose typed arrays the helper carried raw; the sender is checked as for the relay's messages.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto call = read_call(message);
  // FALSE for a message that is not a call, so other handlers still see it.
  if (!call) return FALSE;
  auto state = owner(data);
  // Once recognised as a call, the message is consumed (TRUE) even when it is dropped here.
  if (!state || state->backend->host() == nullptr) return TRUE;
  if (state->document_origin.empty() || origin_of(call->document.c_str()) != state->document_origin) return TRUE;
  state->backend->host()->on_page_message_bytes(state->label, call->document, std::move(call->text),
                                                std::move(call->buffers));
  return TRUE;
}

// ---- backend ----

GtkBackend::~GtkBackend() {
  // Reset first, because its callback uses `this` and windows_.
  network_.reset();
  host_ = nullptr;  // destroy signals below must not reach a host that may be gone
  // The dialogs are reset before any window is destroyed.
  dialogs_.reset();  // before the windows: a dialog that dies with its parent would still answer
  // Moved out first, so forget, called from each on_destroy, erases from an empty map and not from
  // the one being iterated.
  auto windows = std::move(windows_);
  for (auto& [label, state] : windows) gtk_widget_destroy(state->window.get());
}

Result<void> GtkBackend::init(BackendHost& host, const BackendSettings& settings) {
  // context_ exists only after a successful init, so a second call fails here.
  if (context_) return fail("the GTK backend is already initialised");
  main_thread_ = std::this_thread::get_id();
  if (!settings.app_name.empty()) g_set_prgname(settings.app_name.c_str());
  // On failure host_ stays null, and the message names the display that was tried.
  if (!gtk_init_check(nullptr, nullptr)) return fail(display_error());
  if (!settings.app_name.empty()) {
    g_set_application_name(settings.app_name.c_str());
    gdk_set_program_class(settings.app_name.c_str());
  }
  // Set only once the display has opened.
  host_ = &host;

  GObjectPtr<WebKitWebsiteDataManager> data;
  if (settings.webview_data_dir.empty()) {
    // With no data folder, nothing is written to disk.
    data = adopt(webkit_website_data_manager_new_ephemeral());
  } else {
    const std::string cache = settings.webview_data_dir + "/cache";
    data = adopt(webkit_website_data_manager_new("base-data-directory", settings.webview_data_dir.c_str(),
                                                 "base-cache-directory", cache.c_str(), nullptr));
    // WebKit keeps cookies in memory unless told where to store them; a profile folder means they persist.
    const std::string cookies = settings.webview_data_dir + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  context_ = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  // The sandbox is asked for only when the trial bwrap run succeeded; otherwise pages run
  // unconfined and a message says so.
  if (sandbox_can_run()) {
    webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  } else {
    g_message("web pages run without the bubblewrap sandbox: /usr/bin/bwrap cannot create its namespaces here");
  }
  // The channel scheme is registered only when a scheme name is given.
  if (!settings.channel_scheme.empty()) register_channel_scheme(context_.get(), settings.channel_scheme, channel_);
  navigation_ = std::make_shared<NavigationPolicy>(settings.refused_hosts);
  // Every time the network comes back, each window showing the built-in page retries.
  network_ = std::make_unique<NetworkWatch>([this] { reload_error_pages(); });
  std::string helpers = settings.web_extension_dir;
  if (helpers.empty()) {
    // Installed, the helper lies in the program's library folder; run from the build, where the build put it.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Goes two levels up from the executable, then into the library folder. For example,
    // /opt/a/bin/app gives /opt/a/lib/…/web-extensions.
    const auto installed = exe.parent_path().parent_path() / "lib" / "vorlix" / "web-extensions";
    // If the link cannot be read, or the folder is missing, the build-time folder is used.
    helpers = !ec && std::filesystem::is_directory(installed, ec) ? installed.string() : SHELL_WEB_EXTENSION_DIR;
  }
  GChars helper_path(g_build_filename(helpers.c_str(), "libshell_page_helper.so", nullptr));
  // Decides whether offer_body and withdraw_body use the helper or only the channel store.
  helper_ = g_file_test(helper_path.get(), G_FILE_TEST_IS_REGULAR) != FALSE;
  if (helper_) {
    webkit_web_context_set_web_extensions_directory(context_.get(), helpers.c_str());
  } else {
    g_message("no page helper in %s: large bodies go through the channel scheme, typed arrays as numbers",
              helpers.c_str());
  }

  const std::string relay(relay_script());
  // The relay runs in kWorld in the top frame at document start, so it is present before any page
  // script runs.
  relay_.reset(webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld.c_str(), nullptr,
                                                nullptr));
  for (const std::string& script : settings.page_scripts) {
    // Page scripts run in the page's own world, top frame only, at document start.
    page_scripts_.emplace_back(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  }
  return {};
}

// The network is back: every window that shows the built-in page tries its address again.
void GtkBackend::reload_error_pages() {
  for (auto& [label, state] : windows_)
    if (state->error_page_shown) webkit_web_view_load_uri(as_view(*state), state->failed_address.c_str());
}

Result<WindowState*> GtkBackend::find(std::string_view label) const {
  auto found = windows_.find(label);
  // On success the pointer stays valid until forget erases the window.
  if (found == windows_.end()) return fail("window not found: " + std::string(label));
  return found->second.get();
}

// One manager per view: its message signal does not say which view posted, so the manager itself must.
GObjectPtr<WebKitUserContentManager> GtkBackend::make_content_manager(const std::shared_ptr<WindowState>& state) {
  auto content = adopt(webkit_user_content_manager_new());
  webkit_user_content_manager_add_script(content.get(), relay_.get());
  for (const auto& script : page_scripts_) webkit_user_content_manager_add_script(content.get(), script.get());
  const std::string signal = "script-message-received::" + kHandler;
  // Each manager's handler holds a Token for its own window, which is how a message is tied to its
  // view.
  connect(content.get(), signal.c_str(), on_script_message, state);
  // Registered only in kWorld, so scripts in the page's own world cannot reach the handler.
  webkit_user_content_manager_register_script_message_handler_in_world(content.get(), kHandler.c_str(), kWorld.c_str());
  return content;
}

void GtkBackend::connect_window(const std::shared_ptr<WindowState>& state, bool zoom_hotkeys) {
  GtkWidget* window = state->window.get();
  connect(window, "delete-event", on_delete, state);
  connect(window, "destroy", on_destroy, state);
  connect(window, "focus-in-event", on_focus_change, state);
  connect(window, "focus-out-event", on_focus_change, state);
  connect(window, "configure-event", on_configure, state);
  connect(window, "realize", on_realize, state);
  // Ctrl key handling is connected only for windows that ask for it.
  if (zoom_hotkeys) connect(window, "key-press-event", on_zoom_key, state);
}

void GtkBackend::connect_view(const std::shared_ptr<WindowState>& state) {
  connect(state->view.get(), "load-changed", on_load_changed, state);
  guard_navigations(as_view(*state), navigation_);
  connect(state->view.get(), "load-failed", on_load_failed, state);
  connect(state->view.get(), "user-message-received", on_user_message, state);
}

Result<void> GtkBackend::create_window(const WindowOptions& options) {
  if (!context_) return fail("the GTK backend is not initialised");
  // Labels are unique; a duplicate fails before anything is built.
  if (has_window(options.label)) return fail("a window with the label " + options.label + " already exists");
  if (options.icon) {
    const auto& icon = *options.icon;
    // Four bytes per pixel, widened before multiplying. For example, 16x16 needs 1024 bytes. A
    // zero width or height fails even though 0 bytes would match.
    const std::size_t expected = std::size_t{icon.width} * icon.height * 4;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) {
      return fail("invalid window icon: " + std::to_string(icon.width) + "x" + std::to_string(icon.height) +
                  " RGBA needs " + std::to_string(expected) + " bytes, got " + std::to_string(icon.rgba.size()));
    }
  }

  auto state = std::make_shared<WindowState>();
  state->backend = this;
  state->label = options.label;
  state->min_size = options.min_size;
  state->closable = options.closable;
  state->minimizable = options.minimizable;
  state->maximizable = options.maximizable;
  state->always_on_top = options.always_on_top;
  state->window = retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Built before the view, which takes it as a construction property and cannot change it
  // afterwards.
  state->content = make_content_manager(state);
  state->view = retain(GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                               "user-content-manager", state->content.get(), nullptr)));
  GtkWindow* window = as_window(*state);

  gtk_window_set_title(window, options.title.c_str());
  // Sizes are rounded to whole GTK pixels; 799.5 becomes 800.
  gtk_window_set_default_size(window, static_cast<int>(std::lround(options.width)),
                              static_cast<int>(std::lround(options.height)));
  GdkGeometry geometry{};
  int hints = 0;
  if (options.min_size) {
    geometry.min_width = static_cast<int>(std::lround(options.min_size->width));
    geometry.min_height = static_cast<int>(std::lround(options.min_size->height));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (options.max_size) {
    geometry.max_width = static_cast<int>(std::lround(options.max_size->width));
    geometry.max_height = static_cast<int>(std::lround(options.max_size->height));
    hints |= GDK_HINT_MAX_SIZE;
  }
  // Hints are set only when at least one limit is given.
  if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_deletable(window, options.closable);
  gtk_window_set_keep_above(window, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
  gtk_window_set_focus_on_map(window, options.focus);
  // An explicit position takes precedence over centring.
  if (options.position) {
    gtk_window_move(window, options.position->x, options.position->y);
  } else if (options.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  if (options.icon) {
    // g_bytes_new copies the pixels, and the pixbuf holds its own reference to the bytes, so
    // dropping ours next is enough.
    GBytes* pixels = g_bytes_new(options.icon->rgba.data(), options.icon->rgba.size());
    // RGB with alpha, 8 bits per channel, rows of width*4 bytes with no padding, which is what the
    // size check above requires.
    auto pixbuf = adopt(
        gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(options.icon->width),
                                  static_cast<int>(options.icon->height), static_cast<int>(options.icon->width * 4)));
    g_bytes_unref(pixels);
    gtk_window_set_icon(window, pixbuf.get());
  }
  if (options.transparent) {
    // Without an RGBA visual the window stays opaque, but the view's background is still cleared.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(state->window.get()))) {
      gtk_widget_set_visual(state->window.get(), visual);
    }
    gtk_widget_set_app_paintable(state->window.get(), TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(as_view(*state), &clear);
  }

  allow_devtools(state->view.get());
  gtk_container_add(GTK_CONTAINER(window), state->view.get());
  gtk_widget_show(state->view.get());
  // Registered and connected before the first load starts, so the first commit and failure are
  // seen.
  windows_.emplace(options.label, state);
  connect_window(state, options.zoom_hotkeys);
  connect_view(state);
  if (options.drag_drop) {
    // The callback holds only a weak Token, so accepting drops does not keep the window alive.
    accept_file_drops(state->view.get(), [weak = Token(state)](const DragEvent& event) {
      auto window = weak.lock();
      if (window && window->backend->host() != nullptr) window->backend->host()->on_drag(window->label, event);
    });
  }
  // An empty address loads about:blank.
  webkit_web_view_load_uri(as_view(*state), options.url.empty() ? "about:blank" : options.url.c_str());

  if (options.maximized) gtk_window_maximize(window);
  if (options.fullscreen) gtk_window_fullscreen(window);
  // A window created hidden is not realized; close() realizes it before closing.
  if (options.visible) {
    gtk_widget_show_all(state->window.get());
    if (options.focus) gtk_window_present(window);
  }
  return {};
}

Result<void> GtkBackend::show(std::string_view label) {
  auto state = find(label);
  if (!state) return fail(state.error());
  gtk_widget_show(state.value()->window.get());
  return {};
}

Result<void> GtkBackend::hide(std::string_view label) {
  auto state = find(label);
  if (!state) return fail(state.error());
  gtk_widget_hide(state.value()->window.get());
  return {};
}

Result<void> GtkBackend::minimize(std::string_view label) {
  auto state = find(label);
  if (!state) return fail(state.error());
  gtk_window_iconify(as_window(**state));
  return {};
}

Result<void> GtkBackend::unminimize(std::string_view label) {
  auto state = find(label);
  if (!state) return fail(state.error());
  gtk_window_deiconify(as_window(**state));
  return {};
}

Result<void> GtkBackend::focus(std::string_view label) {
  auto state = find(label);
  if (!state) return fail(state.error());
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  // X11 refuses focus requests stamped older than the last one; the server's own time is never too old.
  GdkWindow* surface = gtk_widget_get_window(state.value()->window.get());
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) time = gdk_x11_get_server_time(surface);
#endif
  gtk_window_present_with_time(as_window(**state), time);
  return {};
}

Result<void> GtkBackend::close(std::string_view label) {
  auto state = find(label);
  if (!state) return fail(state.error());
  // gtk_window_close ignores a window that was never realized (created hidden), so realize it first.
  GtkWidget* window = state.value()->window.get();
  if (!gtk_widget_get_realized(window)) gtk_widget_realize(window);
  gtk_window_close(GTK_WINDOW(window));
  return {};
}

Result<void> GtkBackend::start_dragging(std::string_view label) {
  auto state = find(label);
  if (!state) return fail(state.error());
  GtkWidget* window = state.value()->window.get();
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return fail("no pointer device to drag with");
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Button 1 and the pointer's root position start a window-manager move from where the pointer is
  // now.
  gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, gtk_get_current_event_time());
  return {};
}

Result<bool> GtkBackend::is_visible(std::string_view label) const {
  auto state = find(label);
  if (!state) return fail(state.error());
  return gtk_widget_get_visible(state.value()->window.get()) != FALSE;
}

Result<bool> GtkBackend::is_focused(std::string_view label) const {
  auto state = find(label);
  if (!state) return fail(state.error());
  return has_input_focus(state.value()->window.get());
}

Result<Size> GtkBackend::outer_size(std::string_view label) const {
  auto state = find(label);
  if (!state) return fail(state.error());
  GdkWindow* surface = gtk_widget_get_window(state.value()->window.get());
  // Once realized, the frame extents include the window manager's decorations. Before that, only
  // the window's own size is known.
  if (surface != nullptr && gtk_widget_get_realized(state.value()->window.get())) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    return Size{static_cast<double>(frame.width), static_cast<double>(frame.height)} * scale_of(**state);
  }
  int width = 0;
  int height = 0;
  gtk_window_get_size(as_window(**state), &width, &height);
  // Both branches scale to physical pixels; for example, 400x300 at scale 2 reports 800x600.
  return Size{static_cast<double>(width), static_cast<double>(height)} * scale_of(**state);
}

Result<Size> GtkBackend::min_size(std::string_view label) const {
  auto state = find(label);
  if (!state) return fail(state.error());
  // A window without a minimum reports a zero Size.
  return state.value()->min_size.value_or(Size{});
}

Result<void> GtkBackend::set_position(std::string_view label, Position position) {
  auto state = find(label);
  if (!state) return fail(state.error());
  // GTK places windows in its own (scaled) pixels; the caller speaks physical ones.
  const int scale = scale_of(**state);
  // Integer division truncates, so x=301 at scale 2 puts the window at GTK x=150, which is
  // physical 300.
  gtk_window_move(as_window(**state), position.x / scale, position.y / scale);
  return {};
}

Result<std::string> GtkBackend::title(std::string_view label) const {
  auto state = find(label);
  if (!state) return fail(state.error());
  const char* text = gtk_window_get_title(as_window(**state));
  return std::string(text != nullptr ? text : "");
}

Result<std::string> GtkBackend::current_url(std::string_view label) const {
  auto state = find(label);
  if (!state) return fail(state.error());
  // Before any load there is no address, which gives an empty string.
  const char* uri = webkit_web_view_get_uri(as_view(**state));
  return std::string(uri != nullptr ? uri : "");
}

Result<void> GtkBackend::navigate(std::string_view label, std::string_view url) {
  auto state = find(label);
  if (!state) return fail(state.error());
  webkit_web_view_load_uri(as_view(**state), std::string(url).c_str());
  return {};
}

Result<void> GtkBackend::evaluate_script(std::string_view label, std::string script) {
  auto state = find(label);
  if (!state) return fail(state.error());
  // No callback: nothing waits for the script's value, so WebKit need not hand it back and wake us for it.
  webkit_web_view_evaluate_javascript(as_view(**state), script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

namespace {

// Builds "window.<global>.<function>(", and each caller appends the arguments and the closing
// parenthesis.
std::string global_call(std::string_view function) {
  std::string out = "window.";
  out += bridge::kGlobal;
  out += '.';
  out += function;
  out += '(';
  return out;
}

}  // namespace

Result<void> GtkBackend::settle_call(std::string_view label, std::uint64_t call_id, bool ok, std::string json) {
  // For call 7 with ok set, this gives "window.<global>.settle(7,true," followed by the JSON and
  // ")". The JSON is inserted unquoted.
  std::string script = global_call("settle") + std::to_string(call_id) + (ok ? ",true," : ",false,");
  script += json;
  script += ')';
  return evaluate_script(label, std::move(script));
}

Result<void> GtkBackend::deliver_event(std::string_view label, std::string_view event, std::string json) {
  // Only the event name is quoted; the JSON argument goes in as text.
  std::string script = global_call("deliver") + platform::json::quote(event) + ',';
  script += json;
  script += ')';
  return evaluate_script(label, std::move(script));
}

// With the helper, the body goes straight into the page's web process; without it, as plain JSON through the
// channel scheme.
void GtkBackend::offer_body(std::string_view label, std::string token, PageValue value) {
  auto found = windows_.find(label);
  // The channel store is the fallback when there is no helper, the window is unknown, or send_body
  // reports failure.
  if (helper_ && found != windows_.end() && send_body(as_view(*found->second), token, value)) return;
  channel_->offer(std::move(token), ChannelBody{"application/json", bridge::expand_byte_arrays(value)});
}

Result<void> GtkBackend::settle_call_from_body(std::string_view label, std::uint64_t call_id, bool ok,
                                               std::string_view token) {
  return evaluate_script(label, global_call("settleFromBody") + std::to_string(call_id) + (ok ? ",true," : ",false,") +
                                    platform::json::quote(token) + ")");
}

Result<void> GtkBackend::deliver_event_from_body(std::string_view label, std::string_view event,
                                                 std::string_view token) {
  return evaluate_script(
      label, global_call("deliverFromBody") + platform::json::quote(event) + "," + platform::json::quote(token) + ")");
}

void GtkBackend::withdraw_body(std::string_view label, const std::string& token) {
  // Dropped from both places, because offer_body may have used either.
  channel_->drop(token);
  auto found = windows_.find(label);
  if (helper_ && found != windows_.end()) send_drop(as_view(*found->second), token);
}

GtkWindow* GtkBackend::parent_window(const std::string& label) const {
  // An empty or unknown label gives a dialog without a parent.
  if (label.empty()) return nullptr;
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : as_window(*found->second);
}

// Without a desktop connection the dialog cannot be shown: `done` is dropped uncalled.
void GtkBackend::show_file_dialog(FileDialogOptions options, FileDialogDone done) {
  if (!context_ || !dialogs_) return;
  GtkWindow* parent = parent_window(options.parent);
  dialogs_->show_file(parent, std::move(options), std::move(done));
}

void GtkBackend::show_message_dialog(MessageDialogOptions options, MessageDialogDone done) {
  if (!context_ || !dialogs_) return;
  GtkWindow* parent = parent_window(options.parent);
  dialogs_->show_message(parent, std::move(options), std::move(done));
}

Result<void> GtkBackend::open_external(std::string_view address) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(std::string(address).c_str(), nullptr, &raw)) return {};
  GErrorPtr error(raw);
  // When GLib leaves no error, the message names the address instead.
  return fail(error ? std::string(error->message) : "cannot open " + std::string(address));
}

Result<void> GtkBackend::popup_menu(std::string_view label, std::vector<MenuEntry> menu, std::optional<Position> at) {
  auto state = find(label);
  if (!state) return fail(state.error());
  GdkWindow* surface = gtk_widget_get_window(state.value()->window.get());
  // A menu needs a shown window to pop up over.
  if (surface == nullptr || !gtk_widget_get_visible(state.value()->window.get()))
    return fail("the window " + std::string(label) + " is not shown");
  // A 1x1 rectangle at the point; the menu's top-left corner is placed there.
  GdkRectangle rect{0, 0, 1, 1};
  if (at) {
    rect.x = at->x;
    rect.y = at->y;
  } else {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
    if (GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr)
      gdk_window_get_device_position(surface, pointer, &rect.x, &rect.y, nullptr);
  }
  GtkWidget* popup = build_menu(menu, false, [this](const std::string& id) {
    if (host_ != nullptr) host_->on_menu_event(id);
  });
  // The menu lives until it closes.
  g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     // Destroyed from an idle callback, so the menu is not destroyed while its own
                     // signal is still being emitted.
                     g_idle_add(
                         [](gpointer m) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(m));
                           return G_SOURCE_REMOVE;
                         },
                         w);
                   }),
                   nullptr);
  gtk_menu_attach_to_widget(GTK_MENU(popup), state.value()->window.get(), nullptr);
  gtk_menu_popup_at_rect(GTK_MENU(popup), surface, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  return {};
}

Result<void> GtkBackend::set_window_menu(std::string_view label, std::optional<std::vector<MenuEntry>> menu) {
  auto found = find(label);
  if (!found) return fail(found.error());
  WindowState& state = **found;
  // No bar and no menu asked for: nothing to change.
  if (state.menu_bar == nullptr && !menu) return {};
  if (state.menu_bar == nullptr) {
    // The view moves into a box below the bar; the state's reference keeps it alive meanwhile.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The view is taken out of the window and packed into a new vertical box.
    gtk_container_remove(GTK_CONTAINER(state.window.get()), state.view.get());
    gtk_box_pack_end(GTK_BOX(box), state.view.get(), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(state.window.get()), box);
    gtk_widget_show(box);
  } else {
    // A later call replaces only the bar; the box and the view stay.
    gtk_widget_destroy(state.menu_bar);
    state.menu_bar = nullptr;
  }
  // Removing the menu keeps the box; the view stays packed inside it.
  if (!menu) return {};
  // From the first menu on, the window's child is that box.
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(state.window.get()));
  state.menu_bar = build_menu(*menu, true, [this](const std::string& id) {
    if (host_ != nullptr) host_->on_menu_event(id);
  });
  // Packed at the start while the view is packed at the end, so the bar sits above the view.
  gtk_box_pack_start(GTK_BOX(box), state.menu_bar, FALSE, FALSE, 0);
  return {};
}

std::vector<std::string> GtkBackend::window_labels() const {
  std::vector<std::string> labels;
  // The map is ordered, so the labels come back sorted.
  for (const auto& [label, state] : windows_) labels.push_back(label);
  return labels;
}

Result<WindowInfo> GtkBackend::window_info(std::string_view label) const {
  auto state = find(label);
  if (!state) return fail(state.error());
  const WindowState& w = **state;
  return gtk::window_info(w.window.get(), w.view.get(), {w.maximizable, w.minimizable, w.closable, w.always_on_top});
}

Result<Theme> GtkBackend::window_theme(std::string_view label) const {
  auto state = find(label);
  if (!state) return fail(state.error());
  return desktop_theme();
}

Result<void> GtkBackend::toggle_maximize(std::string_view label) {
  auto state = find(label);
  if (!state) return fail(state.error());
  gtk::toggle_maximize(state.value()->window.get());
  return {};
}

Result<void> GtkBackend::toggle_devtools(std::string_view label) {
  auto state = find(label);
  if (!state) return fail(state.error());
  return gtk::toggle_devtools(state.value()->view.get());
}

int GtkBackend::run() {
  // A quit before run skips the loop. Clearing the flag lets a later run enter it again.
  if (!quit_requested_) gtk_main();
  quit_requested_ = false;
  return exit_code_;
}

void GtkBackend::quit(int code) {
  // A call from another thread is queued and runs again on the main thread.
  if (!on_main_thread()) {
    post_to_main([this, code] { quit(code); });
    return;
  }
  exit_code_ = code;
  quit_requested_ = true;
  // The loop is left only if it is running; otherwise the flag alone makes the next run return.
  if (gtk_main_level() > 0) gtk_main_quit();
}

// Always queued, never run inline: g_main_context_invoke_full would call the task at once when the caller is
// the main thread inside the loop, in the middle of whatever that caller is doing.
void GtkBackend::post_to_main(std::move_only_function<void()> task) {
  // The task lives on the heap, owned by the source; the destroy notify frees it even if the
  // source never runs.
  auto* held = new std::move_only_function<void()>(std::move(task));
  GSource* source = g_idle_source_new();
  // An idle source starts at idle priority; raising it to default lets queued tasks run among
  // ordinary events instead of after all of them.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) noexcept -> gboolean {
        (*static_cast<std::move_only_function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); });
  // Attached to the default context, which gtk_main runs. The context keeps the source after our
  // reference is dropped.
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

bool GtkBackend::has_window(std::string_view label) const { return windows_.find(label) != windows_.end(); }
bool GtkBackend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
Result<void> GtkBackend::write_clipboard_text(std::string text) { return gtk::write_clipboard_text(text); }
Result<PointerPosition> GtkBackend::pointer_position() const { return gtk::pointer_position(); }
Result<std::vector<Monitor>> GtkBackend::monitors() const { return gtk::monitors(); }
Result<void> GtkBackend::set_tray(const TrayOptions& options) { return trays_->set(options); }
Result<void> GtkBackend::remove_tray(std::string_view id) { return trays_->remove(id); }

KeyGrabs* GtkBackend::key_grabs() {
  // Created on the first request and kept for the backend's lifetime.
  if (!keys_) keys_ = make_key_grabs();
  return keys_.get();
}

}  // namespace
}  // namespace shell::gtk

namespace shell::gtk {

std::unique_ptr<Backend> make_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace shell::gtk
