// The desktop backend, loaded from its module on init(): until then nothing of GTK or WebKit is in the process.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/backends/loader/loader.hpp"

namespace shell::loader {
namespace {

using Create = Backend* (*)();

// In the program's library folder when installed, else where the build put it.
std::vector<std::filesystem::path> module_places() {
  // The installed location is tried before the build-time path. If /proc/self/exe cannot be read,
  // only the build path is tried. For example, an executable at /opt/x/bin/app gives
  // /opt/x/lib/vorlix/backend/ followed by the module name.
  std::vector<std::filesystem::path> places;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec)
    places.push_back(exe.parent_path().parent_path() / "lib" / "vorlix" / "backend" / SHELL_DESKTOP_MODULE_NAME);
  places.emplace_back(SHELL_DESKTOP_MODULE);
  return places;
}

// Forwards each Backend call to the backend the module creates. Until init has loaded it, the
// Result calls fail, void calls do nothing, and queries answer false, empty, null or 0.
class LoadedBackend final : public Backend {
 public:
  ~LoadedBackend() override { inner_.reset(); }  // the module stays loaded: its code may still be on a stack

  Result<void> init(BackendHost& host, const BackendSettings& settings) override {
    // A second init after a successful load reuses the created backend instead of opening the
    // module again. A failed load returns before ready_ is set, so early tasks keep waiting.
    if (!inner_) {
      auto loaded = load();
      if (!loaded) return loaded;
    }
    // The early tasks are handed on and ready_ is set even when the inner init fails.
    auto done = inner_->init(host, settings);
    std::vector<std::function<void()>> early;
    {
      std::lock_guard lock(mutex_);
      // The queue is swapped out under the lock and re-posted after the lock is released. The
      // early tasks keep their arrival order.
      early.swap(early_);
      ready_ = true;
    }
    for (auto& task : early) inner_->post_to_main(std::move(task));
    return done;
  }

  Result<void> create_window(const WindowOptions& o) override {
    return call([&](Backend& b) { return b.create_window(o); });
  }
  // Answers false rather than an error while nothing is loaded.
  bool has_window(std::string_view l) const override { return inner_ && inner_->has_window(l); }
  Result<void> show(std::string_view l) override { return call([&](Backend& b) { return b.show(l); }); }
  Result<void> hide(std::string_view l) override { return call([&](Backend& b) { return b.hide(l); }); }
  Result<void> minimize(std::string_view l) override { return call([&](Backend& b) { return b.minimize(l); }); }
  Result<void> unminimize(std::string_view l) override { return call([&](Backend& b) { return b.unminimize(l); }); }
  Result<void> focus(std::string_view l) override { return call([&](Backend& b) { return b.focus(l); }); }
  Result<void> close(std::string_view l) override { return call([&](Backend& b) { return b.close(l); }); }
  Result<void> start_dragging(std::string_view l) override {
    return call([&](Backend& b) { return b.start_dragging(l); });
  }
  Result<bool> is_visible(std::string_view l) const override {
    return call([&](Backend& b) { return b.is_visible(l); });
  }
  Result<bool> is_focused(std::string_view l) const override {
    return call([&](Backend& b) { return b.is_focused(l); });
  }
  Result<Size> outer_size(std::string_view l) const override {
    return call([&](Backend& b) { return b.outer_size(l); });
  }
  Result<Size> min_size(std::string_view l) const override { return call([&](Backend& b) { return b.min_size(l); }); }
  Result<void> set_position(std::string_view l, Position p) override {
    return call([&](Backend& b) { return b.set_position(l, p); });
  }
  Result<std::string> title(std::string_view l) const override { return call([&](Backend& b) { return b.title(l); }); }
  Result<std::string> current_url(std::string_view l) const override {
    return call([&](Backend& b) { return b.current_url(l); });
  }
  Result<void> navigate(std::string_view l, std::string_view u) override {
    return call([&](Backend& b) { return b.navigate(l, u); });
  }
  Result<void> evaluate_script(std::string_view l, std::string s) override {
    return call([&](Backend& b) { return b.evaluate_script(l, std::move(s)); });
  }
  Result<void> settle_call(std::string_view l, std::uint64_t id, bool ok, std::string json) override {
    return call([&](Backend& b) { return b.settle_call(l, id, ok, std::move(json)); });
  }
  Result<void> deliver_event(std::string_view l, std::string_view e, std::string json) override {
    return call([&](Backend& b) { return b.deliver_event(l, e, std::move(json)); });
  }
  void offer_body(std::string_view l, std::string token, PageValue value) override {
    // Without a loaded backend, the offered body is dropped.
    if (inner_) inner_->offer_body(l, std::move(token), std::move(value));
  }
  Result<void> settle_call_from_body(std::string_view l, std::uint64_t id, bool ok, std::string_view t) override {
    return call([&](Backend& b) { return b.settle_call_from_body(l, id, ok, t); });
  }
  Result<void> deliver_event_from_body(std::string_view l, std::string_view e, std::string_view t) override {
    return call([&](Backend& b) { return b.deliver_event_from_body(l, e, t); });
  }
  void withdraw_body(std::string_view l, const std::string& token) override {
    if (inner_) inner_->withdraw_body(l, token);
  }
  // Without a desktop a dialog cannot be shown: its completion is dropped uncalled.
  void show_file_dialog(FileDialogOptions o, FileDialogDone done) override {
    if (inner_) inner_->show_file_dialog(std::move(o), std::move(done));
  }
  void show_message_dialog(MessageDialogOptions o, MessageDialogDone done) override {
    if (inner_) inner_->show_message_dialog(std::move(o), std::move(done));
  }
  Result<void> open_external(std::string_view a) override {
    return call([&](Backend& b) { return b.open_external(a); });
  }
  Result<void> write_clipboard_text(std::string t) override {
    return call([&](Backend& b) { return b.write_clipboard_text(std::move(t)); });
  }
  Result<PointerPosition> pointer_position() const override {
    return call([&](Backend& b) { return b.pointer_position(); });
  }
  Result<std::vector<Monitor>> monitors() const override { return call([&](Backend& b) { return b.monitors(); }); }
  Result<void> set_tray(const TrayOptions& o) override { return call([&](Backend& b) { return b.set_tray(o); }); }
  Result<void> remove_tray(std::string_view id) override {
    return call([&](Backend& b) { return b.remove_tray(id); });
  }
  Result<void> popup_menu(std::string_view l, std::vector<MenuEntry> m, std::optional<Position> at) override {
    return call([&](Backend& b) { return b.popup_menu(l, std::move(m), at); });
  }
  Result<void> set_window_menu(std::string_view l, std::optional<std::vector<MenuEntry>> m) override {
    return call([&](Backend& b) { return b.set_window_menu(l, std::move(m)); });
  }
  std::vector<std::string> window_labels() const override {
    return inner_ ? inner_->window_labels() : std::vector<std::string>();
  }
  Result<WindowInfo> window_info(std::string_view l) const override {
    return call([&](Backend& b) { return b.window_info(l); });
  }
  Result<Theme> window_theme(std::string_view l) const override {
    return call([&](Backend& b) { return b.window_theme(l); });
  }
  Result<void> toggle_maximize(std::string_view l) override {
    return call([&](Backend& b) { return b.toggle_maximize(l); });
  }
  Result<void> toggle_devtools(std::string_view l) override {
    return call([&](Backend& b) { return b.toggle_devtools(l); });
  }
  // Null until loaded, so callers must check the pointer.
  KeyGrabs* key_grabs() override { return inner_ ? inner_->key_grabs() : nullptr; }
  // Returns 0 at once when no backend was loaded.
  int run() override { return inner_ ? inner_->run() : 0; }
  void quit(int code) override {
    if (inner_) inner_->quit(code);
  }
  // Tasks posted before the desktop is there wait for it.
  void post_to_main(std::function<void()> task) override {
    {
      // ready_ becomes true only after inner_ exists, so the post below never dereferences a null
      // inner_.
      std::lock_guard lock(mutex_);
      if (!ready_) {
        early_.push_back(std::move(task));
        return;
      }
    }
    inner_->post_to_main(std::move(task));
  }
  bool on_main_thread() const override {
    // Before loading, the main thread is taken to be the one that constructed this object.
    return inner_ ? inner_->on_main_thread() : std::this_thread::get_id() == main_thread_;
  }

 private:
  Result<void> load() {
    std::string reasons;
    for (const auto& place : module_places()) {
      // RTLD_NOW resolves every symbol at open, so a module with unresolved symbols fails here and
      // the next place is tried. RTLD_LOCAL keeps the module's symbols out of the global
      // namespace.
      void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (module == nullptr) {
        // The dlerror text of each failed place is joined with "; " to build the final error.
        reasons += std::string(reasons.empty() ? "" : "; ") + ::dlerror();
        continue;
      }
      auto create = reinterpret_cast<Create>(::dlsym(module, "shell_desktop_backend_create"));
      // A module that opens but lacks the entry point ends the search instead of trying the next
      // place.
      if (create == nullptr) return fail("the desktop backend module has no entry: " + place.string());
      // The created object is owned by inner_ from here on.
      inner_.reset(create());
      return {};
    }
    return fail("cannot load the desktop backend: " + reasons);
  }

  template <class Op>
  auto call(Op op) const -> decltype(op(std::declval<Backend&>())) {
    if (!inner_) return fail("the desktop backend is not loaded");
    return op(*inner_);
  }

  std::unique_ptr<Backend> inner_;
  std::thread::id main_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::vector<std::function<void()>> early_;
  bool ready_ = false;
};

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<LoadedBackend>(); }

}  // namespace shell::loader
