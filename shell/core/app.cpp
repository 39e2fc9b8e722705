#include "shell/core/app.hpp"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/random.h>

#include <cerrno>

#include "platform/json/byte_array.hpp"
#include "platform/json/json_text.hpp"
#include "platform/text/utf16.hpp"
#include "shell/bridge/scripts.hpp"
#include "shell/core/access.hpp"
#include "shell/core/app_feature.hpp"
#include "shell/core/args.hpp"
#include "shell/core/core.hpp"
#include "shell/core/json_scan.hpp"
#include "shell/core/log.hpp"
#include "shell/core/path_feature.hpp"

namespace shell {

namespace {

constexpr std::string_view kTarget = "shell";
constexpr std::string_view kReadyCommand = "__shell_ready__";
constexpr std::string_view kChannelScheme = "shell-channel";
// Answers and events above this size go through the channel scheme as raw bytes instead of a script text.
constexpr std::size_t kChannelThreshold = 1 << 20;

thread_local bool tl_main_thread = false;

// Hands answers to the page load that made the call; a later page load never sees them.
class PageSink final : public AnswerSink {
 public:
  PageSink(std::weak_ptr<Core> core, std::string label, std::uint64_t generation)
      : core_(std::move(core)), label_(std::move(label)), generation_(generation) {}

  void settle(std::uint64_t call_id, bool ok, std::string json) override { deliver(call_id, ok, std::move(json), false); }

  void settle_bytes(std::uint64_t call_id, std::vector<std::uint8_t> bytes) override {
    if (bytes.size() * 4 < kChannelThreshold) return deliver(call_id, true, platform::json::byte_array_json(bytes), false);
    deliver(call_id, true, std::string(bytes.begin(), bytes.end()), true);
  }

 private:
  void deliver(std::uint64_t call_id, bool ok, std::string payload, bool bytes) {
    auto core = core_.lock();
    if (!core) return;
    auto task = [weak = core_, label = label_, gen = generation_, call_id, ok, payload = std::move(payload),
                 bytes]() mutable {
      if (auto c = weak.lock()) c->settle(label, gen, call_id, ok, std::move(payload), bytes);
    };
    if (core->on_main())
      task();
    else
      core->post(std::move(task));
  }

  std::weak_ptr<Core> core_;
  std::string label_;
  std::uint64_t generation_;
};

// Channel tokens are the only key to a body, and a page sees its own: they come from the system's CSPRNG so
// that no page can work out another's.
std::string random_token() {
  std::uint64_t r[2] = {0, 0};
  std::size_t got = 0;
  while (got < sizeof r) {
    const ssize_t n = ::getrandom(reinterpret_cast<char*>(r) + got, sizeof r - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) fatal("getrandom failed");
  }
  return fmt::format("{:016x}{:016x}", r[0], r[1]);
}

// Invalid UTF-8 becomes U+FFFD, one for each maximal invalid subpart.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) platform::text::append_utf8(out, platform::text::next_code_point(in, i));
  return out;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Plug-in defaults

Result<std::optional<int>> Plugin::prepare(const AppHandle&) { return std::nullopt; }
Result<void> Plugin::initialize(const AppHandle&, const Json*) { return {}; }
std::vector<std::string> Plugin::page_scripts() const { return {}; }
bool Plugin::invoke(std::string_view, Invoke&) { return false; }
void Plugin::on_ready(const AppHandle&) {}
void Plugin::on_paths_dropped(const AppHandle&, const std::vector<std::filesystem::path>&) {}

void fatal(std::string_view message) {
  log::flush();
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

std::vector<std::string> process_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(lossy_utf8(std::string_view(all).substr(start, end - start)));
    start = end + 1;
  }
  return out;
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
      backend(b.backend_ ? std::move(b.backend_) : make_default_backend()),
      runtime(std::make_unique<Runtime>(b.workers_)) {
  if (auto url = platform::url::parse(context.config.frontend_url)) frontend = std::move(*url);
  if (!context.authority) context.authority = std::make_shared<LocalPagesAuthority>();
}

Core::~Core() {
  if (runtime) runtime->stop();
  plugins.clear();  // their asio objects go before the runtime's context does
}

Result<void> Core::connect() {
  tl_main_thread = true;
  BackendSettings settings;
  settings.app_name = context.config.identity.product_name;
  if (auto local = path.app_local_data_dir()) settings.webview_data_dir = (*local / "EBWebView").string();
  settings.channel_scheme = std::string(kChannelScheme);
  // This shell serves no application-local pages: whoever answers that name from the network is a stranger.
  settings.refused_hosts.emplace_back(kLocalHost);
  settings.page_scripts.emplace_back(bridge_script());
  for (const auto& p : plugins)
    for (auto& s : p->page_scripts()) settings.page_scripts.push_back(std::move(s));
  AppHandle app(shared_from_this());
  if (auto r = prepare_plugins(app); !r || early_exit) return r;
  if (auto r = backend->init(*this, settings); !r) return r;
  for (auto& p : plugins) {
    if (auto r = p->initialize(app, context.config.plugin_settings(p->name())); !r)
      return fail(fmt::format("plugin {} failed to initialize: {}", p->name(), r.error()));
  }
  return {};
}

Result<void> Core::prepare_plugins(const AppHandle& app) {
  for (auto& p : plugins) {
    auto r = p->prepare(app);
    if (!r) return fail(fmt::format("plugin {} failed to initialize: {}", p->name(), r.error()));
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
    if (w.min_width || w.min_height) o.min_size = Size{w.min_width.value_or(0), w.min_height.value_or(0)};
    if (w.max_width || w.max_height) o.max_size = Size{w.max_width.value_or(1e9), w.max_height.value_or(1e9)};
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
    page(o.label);
    if (auto r = backend->create_window(o); !r) return r;
  }
  return {};
}

void Core::start() {
  if (started_) return;
  started_ = true;
  if (auto r = create_windows(); !r) fatal(fmt::format("Failed to setup app: {}", r.error()));
  AppHandle app(shared_from_this());
  if (setup_hook)
    if (auto r = setup_hook(app); !r) fatal(fmt::format("Failed to setup app: {}", r.error()));
  for (auto& p : plugins) p->on_ready(app);
}

int Core::run() {
  if (early_exit) {
    runtime->stop();
    log::flush();
    return *early_exit;
  }
  post([weak = weak_from_this()] {
    if (auto c = weak.lock()) c->start();
  });
  const int code = backend->run();
  runtime->stop();
  log::flush();
  return code;
}

void Core::post(std::function<void()> task) { backend->post_to_main(std::move(task)); }

bool Core::on_main() const { return tl_main_thread; }

Core::Page& Core::page(std::string_view label) {
  auto it = pages_.find(label);
  if (it == pages_.end()) {
    it = pages_.emplace(std::string(label), Page{}).first;
    it->second.generation = next_generation_++;
    it->second.sink = std::make_shared<PageSink>(weak_from_this(), std::string(label), it->second.generation);
  }
  return it->second;
}

void Core::on_page_reset(std::string_view label) {
  Page& p = page(label);
  // Bodies the old page never collected would otherwise stay in memory for good.
  for (const auto& token : p.channel_tokens) backend->withdraw_channel_body(token);
  p.channel_tokens.clear();
  p.generation = next_generation_++;
  p.ready = false;
  p.queued.clear();
  p.listeners.clear();
  p.sink = std::make_shared<PageSink>(weak_from_this(), std::string(label), p.generation);
  // Files and other objects the old page held go with it.
  resources.release_pages(label, p.generation);
}

void Core::send_script(const std::string& label, std::string script) {
  Page& p = page(label);
  if (!p.ready) {
    p.queued.push_back(std::move(script));
    return;
  }
  (void)backend->evaluate_script(label, std::move(script));
}

void Core::settle(const std::string& label, std::uint64_t generation, std::uint64_t call_id, bool ok,
                  std::string payload, bool bytes) {
  auto it = pages_.find(label);
  if (it == pages_.end() || it->second.generation != generation) return;  // the page that asked is gone
  if (bytes || payload.size() > kChannelThreshold) {
    std::string token = random_token();
    it->second.channel_tokens.push_back(token);
    backend->offer_channel_body(token, bytes ? "application/octet-stream" : "application/json", std::move(payload));
    send_script(label, fmt::format("window.__SHELL__.settleFromChannel({},{},\"{}\",\"{}\")", call_id,
                                   ok ? "true" : "false", token, bytes ? "bytes" : "json"));
    return;
  }
  send_script(label, fmt::format("window.__SHELL__.settle({},{},{})", call_id, ok ? "true" : "false", payload));
}

void Core::emit(std::optional<std::string> target, std::string event, std::string payload) {
  auto task = [weak = weak_from_this(), target = std::move(target), event = std::move(event),
               payload = std::move(payload)]() mutable {
    auto c = weak.lock();
    if (!c) return;
    const std::string quoted = platform::json::quote(event);
    std::vector<std::string> labels;
    for (auto& [label, p] : c->pages_) {
      if (target && label != *target) continue;
      auto l = p.listeners.find(event);
      if (l != p.listeners.end() && !l->second.empty()) labels.push_back(label);
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
      // The last receiver takes the payload itself; the others get copies.
      std::string body = i + 1 == labels.size() ? std::move(payload) : payload;
      if (body.size() > kChannelThreshold) {
        std::string token = random_token();
        c->page(labels[i]).channel_tokens.push_back(token);
        c->backend->offer_channel_body(token, "application/json", std::move(body));
        c->send_script(labels[i], fmt::format("window.__SHELL__.deliverFromChannel({},\"{}\")", quoted, token));
      } else {
        c->send_script(labels[i], fmt::format("window.__SHELL__.deliver({},{})", quoted, body));
      }
    }
  };
  if (on_main())
    task();
  else
    post(std::move(task));
}

bool Core::on_window_event(std::string_view label, WindowEventKind kind) {
  WindowEvent event{kind};
  Window window(shared_from_this(), std::string(label));
  for (auto& l : window_listeners) l(window, event);
  app_run_event(*this, label, kind);
  if (kind == WindowEventKind::Destroyed) {
    pages_.erase(std::string(label));
    resources.release_pages(label, next_generation_);
  }
  return kind == WindowEventKind::CloseRequested && event.prevent_close;
}

void Core::on_page_message(std::string_view label, std::string_view page_url, std::string message) {
  Page& p = page(label);
  auto reject_raw = [&](std::uint64_t id, std::string text) {
    SHELL_WARN(kTarget, "rejected page message: {}", log::outside(text));
    if (id) p.sink->settle(id, false, platform::json::quote(text));
  };

  auto envelope = json_scan::parse_value(message);
  std::uint64_t id = 0;
  if (!envelope || envelope->type != json_scan::Type::Object) {
    // Recover the id of a broken message so that its caller still gets an answer.
    std::string_view m = message;
    if (m.starts_with("{\"id\":")) {
      m.remove_prefix(6);
      std::from_chars(m.data(), m.data() + m.size(), id);
    }
    return reject_raw(id, fmt::format("invalid IPC message: {}",
                                      envelope ? std::string("not a JSON object") : envelope.error()));
  }
  auto members = json_scan::members(*envelope);
  const json_scan::Value* cmd = nullptr;
  const json_scan::Value* args = nullptr;
  const json_scan::Value* bytes = nullptr;
  for (const auto& m : *members) {
    if (m.key == "id" && m.value.type == json_scan::Type::Number) {
      auto t = m.value.text;
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), id);
      if (ec != std::errc() || ptr != t.data() + t.size()) id = 0;
    } else if (m.key == "cmd") {
      cmd = &m.value;
    } else if (m.key == "args") {
      args = &m.value;
    } else if (m.key == "bytes") {
      bytes = &m.value;
    }
  }
  if (!cmd || cmd->type != json_scan::Type::String) return reject_raw(id, "invalid IPC message: no command named");
  auto name = json_scan::decode_string(*cmd);
  if (!name || name->empty()) return reject_raw(id, "invalid IPC message: no command named");
  if (*name == kReadyCommand) {
    p.ready = true;
    auto queued = std::move(p.queued);
    p.queued.clear();
    for (auto& script : queued) (void)backend->evaluate_script(label, std::move(script));
    return;
  }
  if (id == 0) return reject_raw(0, fmt::format("invalid IPC message: call {} without an id", *name));

  Body body;
  if (bytes) {
    auto data = bytes->type == json_scan::Type::Array ? json_scan::byte_array(*bytes)
                                                       : Result<std::vector<std::uint8_t>>(fail("not an array"));
    if (!data) return reject_raw(id, fmt::format("invalid IPC message: bytes payload: {}", data.error()));
    body.is_bytes = true;
    body.bytes = std::move(*data);
  } else if (args) {
    body.json.assign(args->text);
  }
  CallerOrigin origin = classify_caller(page_url, frontend ? &*frontend : nullptr);
  AppHandle app(shared_from_this());
  dispatch(Invoke(std::move(*name), std::move(body), std::move(origin), std::string(label), std::string(label),
                  p.sink, id, &app, p.generation));
}

void Core::dispatch(Invoke&& call) {
  if (auto refused = check_access(*context.authority, call.command(), call.webview_label(), call.window_label(),
                                  call.origin())) {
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
        invoke_event_feature(sub, call);
        return;
      }
      if (plugin == "app") return invoke_app_feature(*this, sub, call);
      if (plugin == "path") return invoke_path_feature(*this, sub, call);
      if (plugin == "resources" && sub == "close") {
        auto rid = call.args().unsigned_integer("rid");
        if (!rid) return call.reject(rid.error());
        if (*rid > UINT32_MAX || !resources.close(call.page(), static_cast<std::uint32_t>(*rid)))
          return call.reject("resource id is invalid");
        return call.resolve_null();
      }
      for (auto& p : plugins)
        if (p->name() == plugin && p->invoke(sub, call)) return;
    }
  } else if (invoke_handler) {
    const std::string name(command);
    if (invoke_handler(std::move(call))) return;
    // Not handled: the handler left the call untouched.
    call.reject(fmt::format("Command {} not found", name));
    return;
  }
  call.reject(fmt::format("Command {} not found", command));
}

void Core::invoke_event_feature(std::string_view command, Invoke& call) {
  auto& a = call.args();
  if (command == "listen" || command == "unlisten") {
    auto event = a.text("event");
    if (!event) return call.reject(event.error());
    if (!valid_event_name(*event))
      return call.reject("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    auto id = a.unsigned_integer(command == "listen" ? "handler" : "eventId");
    if (!id) return call.reject(id.error());
    Page& p = page(call.webview_label());
    if (command == "listen") {
      p.listeners[*event].insert(*id);
      return call.resolve(*id);
    }
    if (auto it = p.listeners.find(*event); it != p.listeners.end()) it->second.erase(*id);
    return call.resolve_null();
  }
  if (command == "emit" || command == "emit_to") {
    std::optional<std::string> target;
    if (command == "emit_to") {
      auto raw = a.raw("target");
      if (!raw) return call.reject(raw.error());
      if (!*raw) return call.reject(invalid_args("target", call.command(), "command emit_to missing required key target"));
      auto t = json_scan::parse_value(**raw);
      if (t && t->type == json_scan::Type::String) {
        target = *json_scan::decode_string(*t);
      } else if (t && t->type == json_scan::Type::Object) {
        if (auto fields = json_scan::members(*t))
          for (const auto& m : *fields)
            if (m.key == "label" && m.value.type == json_scan::Type::String) target = *json_scan::decode_string(m.value);
      }
      if (!target) return call.reject(invalid_args("target", call.command(), "expected a label"));
    }
    auto event = a.text("event");
    if (!event) return call.reject(event.error());
    if (!valid_event_name(*event))
      return call.reject("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    auto payload = a.raw("payload");
    if (!payload) return call.reject(payload.error());
    emit(std::move(target), std::move(*event), payload->value_or("null"));
    return call.resolve_null();
  }
  call.reject(fmt::format("Command {} not found", call.command()));
}

// ---------------------------------------------------------------------------------------------------------------
// Window

Window::Window(std::shared_ptr<Core> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}

Result<void> Window::act(std::function<Result<void>(Backend&)> op) const {
  if (core_->on_main()) return op(*core_->backend);
  core_->post([core = core_, op = std::move(op)] { (void)op(*core->backend); });
  return {};
}

namespace {

// Queries need an answer now, which only the main thread can give.
template <class Query>
auto on_main_only(const Core& core, Query query) -> decltype(query(*core.backend)) {
  if (!core.on_main()) return fail("window queries are answered on the main thread only");
  return query(*core.backend);
}

}  // namespace

Result<void> Window::show() const { return act([l = label_](Backend& b) { return b.show(l); }); }
Result<void> Window::hide() const { return act([l = label_](Backend& b) { return b.hide(l); }); }
Result<void> Window::minimize() const { return act([l = label_](Backend& b) { return b.minimize(l); }); }
Result<void> Window::unminimize() const { return act([l = label_](Backend& b) { return b.unminimize(l); }); }
Result<void> Window::set_focus() const { return act([l = label_](Backend& b) { return b.focus(l); }); }
Result<void> Window::close() const { return act([l = label_](Backend& b) { return b.close(l); }); }
Result<void> Window::start_dragging() const { return act([l = label_](Backend& b) { return b.start_dragging(l); }); }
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
Result<std::string> Window::title() const {
  return on_main_only(*core_, [&](const Backend& b) { return b.title(label_); });
}

// ---------------------------------------------------------------------------------------------------------------
// AppHandle

std::optional<Window> AppHandle::window(std::string_view label) const {
  if (core_->on_main() && !core_->backend->has_window(label)) return std::nullopt;
  return Window(core_, std::string(label));
}

Result<void> AppHandle::emit(std::string_view event, std::string payload_json) const {
  core_->emit(std::nullopt, std::string(event), std::move(payload_json));
  return {};
}

Result<void> AppHandle::emit_to(std::string_view label, std::string_view event, std::string payload_json) const {
  core_->emit(std::string(label), std::string(event), std::move(payload_json));
  return {};
}

const AppContext& AppHandle::context() const { return core_->context; }
const PathResolver& AppHandle::path() const { return core_->path; }
Runtime& AppHandle::runtime() const { return *core_->runtime; }
Backend& AppHandle::backend() const { return *core_->backend; }
const std::vector<std::string>& AppHandle::args() const { return core_->args; }
void AppHandle::post_to_main(std::function<void()> task) const { core_->post(std::move(task)); }
bool AppHandle::on_main_thread() const { return core_->on_main(); }
StateRegistry& AppHandle::states() const { return *core_->states; }
ResourceTable& AppHandle::resources() const { return core_->resources; }

Plugin* AppHandle::plugin(std::string_view name) const {
  for (auto& p : core_->plugins)
    if (p->name() == name) return p.get();
  return nullptr;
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
Builder& Builder::backend(std::unique_ptr<Backend> backend) {
  backend_ = std::move(backend);
  return *this;
}
Builder& Builder::runtime_workers(unsigned workers) {
  workers_ = workers;
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(AppContext context) {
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
