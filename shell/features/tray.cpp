// The page feature "tray": tray icons that pages create, find by id, change and remove.
#include <fmt/format.h>

#include <atomic>

#include "shell/core/tray.hpp"
#include "shell/features/feature_args.hpp"
#include "shell/features/features.hpp"

namespace shell::features {
namespace {

// A page's handle of a tray icon. The handle of an icon the page made removes it when released; one found by id
// (the program's own, another page's) only lets go.
struct TrayHandle {
  std::string id;
  std::function<void()> on_release;
  // Dropping the page's resource runs the release action, which exists only for icons the page
  // created.
  ~TrayHandle() {
    if (on_release) on_release();
  }
};

std::string generated_id() {
  static std::atomic<std::uint64_t> next{1};
  // Separate from the menu counter, so ids run "tray-1", "tray-2" and so on.
  return fmt::format("tray-{}", next++);
}

Result<std::shared_ptr<Menu>> menu_arg(Invoke& call, std::string_view key) {
  auto id = optional_rid(call, key);
  if (!id) return fail(id.error());
  // A missing key gives a null menu, meaning no menu. A submenu item is accepted by its inner menu
  // alone, without checking the item's kind.
  if (!*id) return std::shared_ptr<Menu>();
  if (auto menu = find_resource<Menu>(call, **id)) return menu;
  if (auto item = find_resource<MenuItem>(call, **id); item && item->submenu) return item->submenu;
  return fail(fmt::format("resource id {} is not a menu", **id));
}

// Registers a handle and returns its rid. An owned handle's action captures raw pointers to the
// hub and backend, so both must outlive it, and it removes the icon only when the release happens
// on the main thread.
std::uint32_t hold(const Invoke& call, std::string id, bool owned) {
  const AppHandle& app = call.app();
  auto handle = std::make_shared<TrayHandle>();
  handle->id = id;
  if (owned) {
    TrayHub* hub = &tray_hub(app);
    Backend* backend = &app.backend();
    handle->on_release = [hub, backend, id] {
      if (backend->on_main_thread()) (void)hub->remove_tray(*backend, id);
    };
  }
  return add_resource(call, std::move(handle));
}

class TrayFeature final : public Plugin {
 public:
  std::string_view name() const override { return "tray"; }

  bool invoke(std::string_view command, Invoke& call) override {
    const AppHandle& app = call.app();
    if (command == "new") return make(call), true;
    if (command == "get_by_id" || command == "remove_by_id") {
      auto id = call.args().text("id");
      if (rejected(call, id)) return true;
      TrayHub& hub = tray_hub(app);
      // An unknown id gives null for get_by_id but a rejection for remove_by_id.
      if (!hub.trays.contains(*id)) {
        command == "get_by_id" ? call.resolve_null() : call.reject(fmt::format("no tray icon with the id {}", *id));
        return true;
      }
      if (command == "get_by_id") {
        // A found handle is not owned, so releasing it leaves the icon in place.
        call.resolve(std::uint64_t{hold(call, *id, false)});
      } else {
        (void)hub.remove_tray(app.backend(), *id);
        call.resolve_null();
      }
      return true;
    }
    // Settings of another desktop (template icons) and of none (the icon's temporary folder): nothing to do.
    if (command == "set_icon_as_template" || command == "set_icon_with_as_template" || command == "set_temp_dir_path") {
      call.resolve_null();
      return true;
    }
    if (command == "set_icon" || command == "set_menu" || command == "set_tooltip" || command == "set_title" ||
        command == "set_visible" || command == "set_show_menu_on_left_click")
      return change(call, command), true;
    return false;
  }

 private:
  static void make(Invoke& call) {
    const AppHandle& app = call.app();
    std::optional<std::string> id, tooltip, title;
    std::optional<Image> icon;
    std::optional<bool> on_left;
    if (!read_optional(call, {{"id", id}, {"icon", icon}})) return;
    auto menu = menu_arg(call, "menu");
    if (rejected(call, menu)) return;
    if (!read_optional(call, {{"tooltip", tooltip}, {"title", title}, {"showMenuOnLeftClick", on_left}})) return;

    // value_or evaluates generated_id eagerly, so the counter advances even when an id is given.
    const std::string tray_id = id.value_or(generated_id());
    TrayIconBuilder builder(tray_id);
    builder.tooltip(tooltip.value_or("")).title(title.value_or("")).owner(std::string(call.webview_label()));
    builder.show_menu_on_left_click(on_left.value_or(true));
    if (*menu) builder.menu(*menu);
    if (icon) builder.icon(std::move(*icon));
    TrayHub& hub = tray_hub(app);
    // Noted before building, so a failed build removes only an icon that did not already exist
    // under this id.
    const bool taken = hub.trays.contains(tray_id);
    auto built = builder.build(app);
    if (!built) {
      // A page learns at once that its icon is not shown and holds nothing that lingers.
      if (!taken) (void)hub.remove_tray(app.backend(), tray_id);
      return call.reject(built.error());
    }
    // The handle is owned, so dropping this rid removes the icon.
    call.resolve_json(Json({{"rid", hold(call, tray_id, true)}, {"id", tray_id}}).dump());
  }

  static void change(Invoke& call, std::string_view command) {
    const AppHandle& app = call.app();
    auto id = rid(call, "rid");
    if (rejected(call, id)) return;
    auto handle = resource<TrayHandle>(call, *id);
    if (rejected(call, handle)) return;
    TrayHub& hub = tray_hub(app);
    auto it = hub.trays.find((*handle)->id);
    // A handle can outlive its icon when remove_by_id or the icon's creator removed it.
    if (it == hub.trays.end()) return call.reject(fmt::format("the tray icon {} was removed", (*handle)->id));
    TrayRecord& record = it->second;
    auto& a = call.args();
    if (command == "set_icon") {
      auto icon = image_arg(call, "icon");
      if (rejected(call, icon)) return;
      record.options.icon = std::move(*icon);
    } else if (command == "set_menu") {
      auto menu = menu_arg(call, "menu");
      if (rejected(call, menu)) return;
      record.menu = std::move(*menu);
      // Clearing the menu also drops the menu from the options pushed to the backend.
      if (!record.menu) record.options.menu.reset();
    } else if (command == "set_tooltip" || command == "set_title") {
      auto text = optional_string(call, command == "set_tooltip" ? "tooltip" : "title");
      if (rejected(call, text)) return;
      (command == "set_tooltip" ? record.options.tooltip : record.options.title) = text->value_or("");
    } else if (command == "set_visible") {
      auto visible = a.boolean("visible");
      if (rejected(call, visible)) return;
      record.options.visible = *visible;
    } else {
      auto on_left = a.boolean("onLeft");
      if (rejected(call, on_left)) return;
      record.options.menu_on_left_click = *on_left;
    }
    // The whole record is pushed after each change; the record keeps the new value even when the
    // push fails.
    auto pushed = hub.push_tray(app.backend(), record);
    pushed ? call.resolve_null() : call.reject(pushed.error());
  }
};

}  // namespace

std::unique_ptr<Plugin> tray_feature() { return std::make_unique<TrayFeature>(); }

}  // namespace shell::features
