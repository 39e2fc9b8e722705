/*
 * Runs the application's life: Builder collects plug-ins, state, hooks and a backend factory;
 * build() moves them into a Core and connects it, and App::run() drives the event loop.
 * Core::connect prepares the plug-ins, makes the backend and bridge, initialises the backend, then
 * releases tasks posted early and initialises the plug-ins. Core::run posts start(), which creates
 * the configured windows and calls the set-up hook and on_ready, then blocks in the backend's
 * loop. Page messages pass through the bridge, are classified by page address, checked against the
 * authority and routed to built-in features, plug-ins or the program's handler. Window and
 * AppHandle hold a shared pointer to the Core and reach the backend through it.
 */
#include "shell/core/app.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "shell/bridge/byte_refs.hpp"
#include "shell/bridge/protocol.hpp"
#include "shell/bridge/scripts.hpp"
#include "shell/core/access.hpp"
#include "shell/core/app_feature.hpp"
#include "shell/core/args.hpp"
#include "shell/core/core.hpp"
#include "shell/core/log.hpp"
#include "shell/core/path_feature.hpp"
#include "shell/core/start_failure.hpp"

namespace shell {

namespace {

// Set only by connect(), so the "main thread" is whichever thread built the app; on_main() and the
// bridge's predicate read it.
thread_local bool tl_main_thread = false;

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Plug-in defaults

Result<std::optional<int>> Plugin::prepare(const AppHandle&) { return std::nullopt; }
Result<void> Plugin::initialize(const AppHandle&, const Json*) { return {}; }
std::vector<std::string> Plugin::page_scripts() const { return {}; }
bool Plugin::invoke(std::string_view, Invoke&) { return false; }
void Plugin::on_ready(const AppHandle&) {}
void Plugin::on_paths_dropped(const AppHandle&, const std::vector<std::filesystem::path>&) {}

// The log is flushed first so buffered lines still reach the output; abort then skips every
// destructor.
void fatal(std::string_view message) {
  log::flush();
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

std::string resolve_window_url(const platform::url::Url* frontend, std::string_view app_path) {
  if (auto absolute = platform::url::parse(app_path)) return std::string(absolute->href());
  const std::string local = fmt::format("http://{}/", kLocalHost);
  if (!frontend) {
    auto base = platform::url::parse(local);
    auto resolved = platform::url::parse(app_path, &*base);
    return resolved ? std::string(resolved->href()) : local;
  }
  if (app_path == "index.html") return std::string(frontend->href());
  auto resolved = platform::url::parse(app_path, frontend);
  return resolved ? std::string(resolved->href()) : std::string(frontend->href());
}

// ---------------------------------------------------------------------------------------------------------------
// Core

Core::Core(Builder&& b, AppContext ctx)
    : context(std::move(ctx)),
      path(context.config.identity.identifier),
      states(std::move(b.states_)),
      plugins(std::move(b.plugins_)),
      setup_hook(std::move(b.setup_)),
      window_listeners(std::move(b.window_listeners_)),
      invoke_handler(std::move(b.invoke_handler_)),
      args(b.args_ ? std::move(*b.args_) : process_args()),
      backend_factory(std::move(b.backend_)),
      runtime(std::make_unique<Runtime>(b.workers_)) {
  // A frontend_url that fails to parse leaves frontend empty, so callers are then classified with
  // no frontend.
  if (auto url = platform::url::parse(context.config.frontend_url)) frontend = std::move(*url);
  if (!context.authority) context.authority = std::make_shared<LocalPagesAuthority>();
}

Core::~Core() {
  if (runtime) runtime->stop();
  plugins.clear();  // their asio objects go before the runtime's context does
}

Result<void> Core::connect() {
  // Every later on_main() check compares against this thread.
  tl_main_thread = true;
  AppHandle app(shared_from_this());
  // A prepare step that asks to exit makes connect succeed without a backend; run() then returns
  // that code.
  if (auto r = prepare_plugins(app); !r || early_exit) return r;
  backend = backend_factory();
  if (!backend) return fail("the backend factory made no backend");
  BackendSettings settings;
  settings.app_name = context.config.identity.product_name;
  if (auto local = path.app_local_data_dir()) settings.webview_data_dir = (*local / "EBWebView").string();
  // The bridge posts through a weak pointer, so a task posted after the Core is gone is dropped
  // rather than run.
  page_bridge = std::make_shared<bridge::Bridge>(
      *backend,
      [weak = weak_from_this()](std::move_only_function<void()> task) {
        if (auto c = weak.lock()) c->post(std::move(task));
      },
      [] { return tl_main_thread; });
  settings.channel_scheme = std::string(bridge::kChannelScheme);
  // This shell serves no application-local pages: whoever answers that name from the network is a stranger.
  settings.refused_hosts.emplace_back(kLocalHost);
  // The bridge script comes first, then each plug-in's scripts in registration order.
  settings.page_scripts.emplace_back(bridge_script());
  for (const auto& p : plugins)
    for (auto& s : p->page_scripts()) settings.page_scripts.push_back(std::move(s));
  if (auto r = backend->init(*this, settings); !r) return r;
  // Until this point post() only queued tasks; from here on they go straight to the backend's main
  // queue.
  flush_early_tasks();
  for (auto& p : plugins) {
    if (auto r = p->initialize(app, context.config.plugin_settings(p->name())); !r)
      return fail(plugin_failure(p->name(), r.error()));
  }
  return {};
}

// The first plug-in that returns an exit code stops the loop, so the plug-ins after it are never
// prepared.
Result<void> Core::prepare_plugins(const AppHandle& app) {
  for (auto& p : plugins) {
    auto r = p->prepare(app);
    if (!r) return fail(plugin_failure(p->name(), r.error()));
    if (*r) {
      early_exit = **r;
      break;
    }
  }
  return {};
}

Result<void> Core::create_windows() {
  for (const auto& w : context.config.windows) {
    if (!w.create) continue;
    WindowOptions o;
    o.label = w.label;
    o.url = resolve_window_url(frontend ? &*frontend : nullptr, w.url);
    o.title = w.title;
    o.width = w.width;
    o.height = w.height;
    // A missing side is filled with no limit: max_width 800 alone gives a maximum of (800, 1e9).
    if (w.min_width || w.min_height) o.min_size = Size{w.min_width.value_or(0), w.min_height.value_or(0)};
    if (w.max_width || w.max_height) o.max_size = Size{w.max_width.value_or(1e9), w.max_height.value_or(1e9)};
    // A position is set only when both x and y are given.
    if (w.x && w.y) o.position = Position{static_cast<std::int32_t>(*w.x), static_cast<std::int32_t>(*w.y)};
    o.resizable = w.resizable;
    o.maximizable = w.maximizable;
    o.minimizable = w.minimizable;
    o.closable = w.closable;
    o.decorations = w.decorations;
    o.always_on_top = w.always_on_top;
    o.skip_taskbar = w.skip_taskbar;
    o.center = w.center;
    o.visible = w.visible;
    o.focus = w.focus;
    o.maximized = w.maximized;
    o.fullscreen = w.fullscreen;
    o.transparent = w.transparent;
    o.zoom_hotkeys = w.zoom_hotkeys_enabled;
    o.drag_drop = w.drag_drop_enabled;
    const auto& icon = context.default_window_icon;
    if (!icon.rgba.empty()) o.icon = Icon{icon.rgba, icon.width, icon.height};
    // The bridge learns the label before the backend makes the window and its page.
    page_bridge->open_page(o.label);
    if (auto r = backend->create_window(o); !r) return r;
  }
  return {};
}

void Core::start() {
  // start() can be reached through more than one posted task, but it does its work only once. Any
  // failure in it ends the process through fatal().
  if (started_) return;
  started_ = true;
  if (auto r = create_windows(); !r) fatal(fmt::format("Failed to setup app: {}", r.error()));
  AppHandle app(shared_from_this());
  if (setup_hook)
    if (auto r = setup_hook(app); !r) fatal(fmt::format("Failed to setup app: {}", r.error()));
  for (auto& p : plugins) p->on_ready(app);
}

int Core::run() {
  // No backend exists on this path, so the loop never runs.
  if (early_exit) {
    runtime->stop();
    log::flush();
    return *early_exit;
  }
  // This is posted after connect has set backend_ready_, so it goes directly to the backend and
  // runs once the loop starts.
  post([weak = weak_from_this()] {
    if (auto c = weak.lock()) c->start();
  });
  const int code = backend->run();
  runtime->stop();
  log::flush();
  return code;
}

// The lock guards only the flag and the early queue; delivery to the backend happens outside it.
void Core::post(std::move_only_function<void()> task) {
  {
    // Until the desktop is made and connected, tasks wait for it.
    std::lock_guard lock(early_mutex_);
    if (!backend_ready_) {
      early_tasks_.push_back(std::move(task));
      return;
    }
  }
  to_backend(std::move(task));
}

void Core::to_backend(std::move_only_function<void()> task) { backend->post_to_main(std::move(task)); }

void Core::flush_early_tasks() {
  std::vector<std::move_only_function<void()>> early;
  {
    std::lock_guard lock(early_mutex_);
    // Swapping under the lock lets the queued tasks be sent in their original order without
    // holding it.
    early.swap(early_tasks_);
    backend_ready_ = true;
  }
  for (auto& task : early) to_backend(std::move(task));
}

bool Core::on_main() const { return tl_main_thread; }

void Core::on_page_reset(std::string_view label) {
  // The reset comes first, so the generation read afterwards is the one after the reset.
  page_bridge->on_page_reset(label);
  // Files and other objects the old page held go with it.
  resources.release_pages(label, page_bridge->generation(label));
}

void Core::emit(std::optional<std::string> target, std::string event, PageValue payload) {
  page_bridge->emit(std::move(target), std::move(event), std::move(payload));
}

bool Core::on_window_event(std::string_view label, WindowEventKind kind) {
  WindowEvent event{kind};
  Window window(shared_from_this(), std::string(label));
  // Every listener sees the same WindowEvent, so any one of them can set prevent_close.
  for (auto& l : window_listeners) l(window, event);
  app_run_event(*this, label, kind);
  if (kind == WindowEventKind::Destroyed) {
    page_bridge->on_page_gone(label);
    // On Destroyed, the page's resources are released with the bridge's next generation.
    resources.release_pages(label, page_bridge->next_generation());
  }
  return kind == WindowEventKind::CloseRequested && event.prevent_close;
}

void Core::on_page_message(std::string_view label, std::string_view page_url, std::string message) {
  on_page_message_bytes(label, page_url, std::move(message), {});
}

void Core::on_page_message_bytes(std::string_view label, std::string_view page_url, std::string message,
                                 std::vector<Bytes> buffers) {
  // An empty result means the bridge had nothing to dispatch for this message.
  auto call = page_bridge->on_page_message(label, message, std::move(buffers));
  if (!call) return;
  // shell_served defaults to false, so the local host makes a caller Local only through a matching
  // frontend.
  CallerOrigin origin = classify_caller(page_url, frontend ? &*frontend : nullptr);
  AppHandle app(shared_from_this());
  dispatch(Invoke(std::move(call->message.command), std::move(call->message.body), std::move(origin),
                  std::string(label), std::string(label), std::move(call->sink), call->message.id, &app,
                  call->generation));
}

// The access check comes first. After it, "plugin:path|resolve" splits at the bar into plugin
// "path" and sub "resolve", where 7 is the length of "plugin:". The built-in names event, app,
// path and resources|close are matched before the registered plug-ins, so a plug-in with one of
// those names never receives them.
void Core::dispatch(Invoke&& call) {
  if (auto refused =
          check_access(*context.authority, call.command(), call.webview_label(), call.window_label(), call.origin())) {
    call.reject(*refused);
    return;
  }
  const std::string_view command = call.command();
  if (command.starts_with("plugin:")) {
    const auto bar = command.find('|');
    if (bar != std::string_view::npos) {
      const auto plugin = command.substr(7, bar - 7);
      const auto sub = command.substr(bar + 1);
      if (plugin == "event") {
        page_bridge->invoke_event_feature(sub, call);
        return;
      }
      if (plugin == "app") return invoke_app_feature(*this, sub, call);
      if (plugin == "path") return invoke_path_feature(*this, sub, call);
      if (plugin == "resources" && sub == "close") {
        auto rid = call.args().unsigned_integer("rid");
        if (rejected(call, rid)) return;
        // The rid must fit in 32 bits and belong to the calling page.
        if (*rid > UINT32_MAX || !resources.close(call.page(), static_cast<std::uint32_t>(*rid)))
          return call.reject("resource id is invalid");
        return call.resolve_null();
      }
      // Builder keeps one plug-in per name, so at most one can match here.
      for (auto& p : plugins)
        if (p->name() == plugin && p->invoke(sub, call)) return;
    }
  } else if (invoke_handler) {
    if (invoke_handler(std::move(call))) return;
    // Not handled: the handler left the call untouched.
    call.reject_unknown();
    return;
  }
  // Reached by a plugin command with no bar, an unhandled plugin command, or any call when no
  // invoke_handler is set.
  call.reject_unknown();
}

// ---------------------------------------------------------------------------------------------------------------
// Window

Window::Window(std::shared_ptr<Core> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}

// On the main thread the operation's own result is returned. Elsewhere it is posted with a copy of
// the core, which keeps the core alive, and success is returned at once while the later result is
// dropped.
Result<void> Window::act(std::function<Result<void>(Backend&)> op) const {
  if (core_->on_main()) return op(*core_->backend);
  core_->post([core = core_, op = std::move(op)] { (void)op(*core->backend); });
  return {};
}

namespace {

// Queries need an answer now, which only the main thread can give.
template <class Query>
auto on_main_only(const Core& core, Query query) -> decltype(query(*core.backend)) {
  if (!core.on_main()) return fail(std::string(kMainThreadOnly));
  return query(*core.backend);
}

}  // namespace

Result<void> Window::show() const {
  return act([l = label_](Backend& b) { return b.show(l); });
}
Result<void> Window::hide() const {
  return act([l = label_](Backend& b) { return b.hide(l); });
}
Result<void> Window::minimize() const {
  return act([l = label_](Backend& b) { return b.minimize(l); });
}
Result<void> Window::unminimize() const {
  return act([l = label_](Backend& b) { return b.unminimize(l); });
}
Result<void> Window::set_focus() const {
  return act([l = label_](Backend& b) { return b.focus(l); });
}
Result<void> Window::close() const {
  return act([l = label_](Backend& b) { return b.close(l); });
}
Result<void> Window::start_dragging() const {
  return act([l = label_](Backend& b) { return b.start_dragging(l); });
}
Result<void> Window::set_position(Position p) const {
  return act([l = label_, p](Backend& b) { return b.set_position(l, p); });
}
Result<void> Window::navigate(std::string_view url) const {
  return act([l = label_, u = std::string(url)](Backend& b) { return b.navigate(l, u); });
}
Result<bool> Window::is_visible() const {
  return on_main_only(*core_, [&](const Backend& b) { return b.is_visible(label_); });
}
Result<bool> Window::is_focused() const {
  return on_main_only(*core_, [&](const Backend& b) { return b.is_focused(label_); });
}
Result<Size> Window::outer_size() const {
  return on_main_only(*core_, [&](const Backend& b) { return b.outer_size(label_); });
}
Result<std::string> Window::url() const {
  return on_main_only(*core_, [&](const Backend& b) { return b.current_url(label_); });
}

// ---------------------------------------------------------------------------------------------------------------
// AppHandle

std::optional<Window> AppHandle::window(std::string_view label) const {
  // Off the main thread the label is not checked, so the returned Window may name no window; its
  // queries fail there anyway. There is no window at all after an early exit.
  if (!core_->backend || (core_->on_main() && !core_->backend->has_window(label))) return std::nullopt;
  return Window(core_, std::string(label));
}

namespace {

// A large payload's byte arrays go raw; they are found here, on the thread that emits.
PageValue payload_value(std::string json) {
  // Text of at most 1<<20 bytes (1048576) stays whole. Above that, arrays of at least 4096
  // integers in 0-255 are extracted as raw bytes.
  if (json.size() <= bridge::kBodyThreshold) return PageValue{std::move(json), {}};
  return bridge::extract_byte_arrays(std::move(json), bridge::kRawBytesMin);
}

}  // namespace

Result<void> AppHandle::emit(std::string_view event, std::string payload_json) const {
  core_->emit(std::nullopt, std::string(event), payload_value(std::move(payload_json)));
  return {};
}

Result<void> AppHandle::emit_to(std::string_view label, std::string_view event, std::string payload_json) const {
  core_->emit(std::string(label), std::string(event), payload_value(std::move(payload_json)));
  return {};
}

// The payload is passed as it is, with no threshold applied.
Result<void> AppHandle::emit_value(std::string_view event, PageValue payload) const {
  core_->emit(std::nullopt, std::string(event), std::move(payload));
  return {};
}

const AppContext& AppHandle::context() const { return core_->context; }
const PathResolver& AppHandle::path() const { return core_->path; }
Runtime& AppHandle::runtime() const { return *core_->runtime; }
Backend& AppHandle::backend() const { return *core_->backend; }
const std::vector<std::string>& AppHandle::args() const { return core_->args; }
void AppHandle::post_to_main(std::move_only_function<void()> task) const { core_->post(std::move(task)); }
bool AppHandle::on_main_thread() const { return core_->on_main(); }
StateRegistry& AppHandle::states() const { return *core_->states; }
ResourceTable& AppHandle::resources() const { return core_->resources; }

// The pointers are owned by the core and stay valid until its plug-ins are cleared.
std::vector<Plugin*> AppHandle::plugin_list() const {
  std::vector<Plugin*> all;
  for (auto& p : core_->plugins) all.push_back(p.get());
  return all;
}

void AppHandle::exit(int code) const {
  if (core_->on_main()) return core_->backend->quit(code);
  core_->post([core = core_, code] { core->backend->quit(code); });
}

// ---------------------------------------------------------------------------------------------------------------
// Builder and App

Builder::Builder() : states_(std::make_shared<StateRegistry>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

void Builder::duplicate_state(std::string_view name) {
  fatal(fmt::format("state for type '{}' is already being managed", name));
}

// A replacement takes the earlier plug-in's slot, keeping its place in the order.
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  for (auto& p : plugins_)
    if (p->name() == plugin->name()) {
      p = std::move(plugin);
      return *this;
    }
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventListener listener) {
  window_listeners_.push_back(std::move(listener));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::args(std::vector<std::string> args) {
  args_ = std::move(args);
  return *this;
}
Builder& Builder::backend(BackendFactory factory) {
  backend_ = std::move(factory);
  return *this;
}
Builder& Builder::runtime_workers(unsigned workers) {
  workers_ = workers;
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(AppContext context) {
  if (!backend_) return fail("no backend: the program passes one to Builder::backend()");
  // The builder is moved from, and if connect fails this Core is dropped with it.
  auto core = std::make_shared<Core>(std::move(*this), std::move(context));
  if (auto r = core->connect(); !r) return fail(r.error());
  return std::make_unique<App>(std::move(core));
}

Result<void> Builder::run(AppContext context) {
  auto app = build(std::move(context));
  if (!app) return fail(app.error());
  const int code = (*app)->run();
  // Workers and plug-ins stop before the process's own clean-up runs.
  app->reset();
  std::exit(code);
}

App::App(std::shared_ptr<Core> core) : core_(std::move(core)) {}
App::~App() {
  // Plug-ins may hold handles to the core; dropping them after the workers stop ends that cycle.
  core_->runtime->stop();
  core_->plugins.clear();
}
int App::run() { return core_->run(); }
AppHandle App::handle() const { return AppHandle(core_); }

}  // namespace shell
