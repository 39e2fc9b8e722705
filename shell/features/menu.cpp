// The page feature "menu": menus and items that a page builds, changes, pops up and sets as a window's menu bar.
#include <fmt/format.h>

#include <atomic>

#include "shell/core/tray.hpp"
#include "shell/features/feature_args.hpp"
#include "shell/features/features.hpp"
#include "shell/plugins/global_shortcut/accelerator.hpp"

namespace shell::features {
namespace {

using Kind = MenuEntry::Kind;

// "Menu" is not here because make handles it before this lookup; any other unknown name gives
// nullopt.
std::optional<Kind> kind_from(std::string_view name) {
  if (name == "MenuItem") return Kind::Text;
  if (name == "CheckMenuItem") return Kind::Check;
  if (name == "Separator") return Kind::Separator;
  if (name == "Submenu") return Kind::Submenu;
  if (name == "IconMenuItem") return Kind::Icon;
  return std::nullopt;
}

// The accelerator as the shortcut parser writes it ("Ctrl+Shift+N"), which is what the menus show; text that is no
// shortcut is refused with the parser's reason.
std::optional<std::string> canonical_accelerator(Invoke& call, const std::optional<std::string>& text) {
  // A missing accelerator gives an empty string rather than nullopt, so nullopt always means the
  // call was already rejected; callers check the original optional to decide whether to set one.
  if (!text) return std::string();
  auto parsed = plugins::parse_accelerator(*text);
  if (!parsed) {
    call.reject(invalid_args("accelerator", call.command(), parsed.error()));
    return std::nullopt;
  }
  // The page's text is replaced by the parser's own rendering of the parsed shortcut.
  return plugins::accelerator_text(*parsed);
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Text: return "MenuItem";
    case Kind::Check: return "CheckMenuItem";
    case Kind::Separator: return "Separator";
    case Kind::Submenu: return "Submenu";
    case Kind::Icon: return "IconMenuItem";
  }
  // Reached only for a value outside the enumerators.
  return "MenuItem";
}

std::string generated_id() {
  // One counter shared by every call and thread; the atomic post-increment gives each caller a
  // distinct number, starting with "menu-item-1".
  static std::atomic<std::uint64_t> next{1};
  return fmt::format("menu-item-{}", next++);
}

// The item's resource id, given once a page holds it.
std::uint32_t held(const Invoke& call, const std::shared_ptr<MenuItem>& item) {
  // Registers the item lazily: when it has no rid yet, or when its stored rid no longer resolves
  // to this same item. The rid is kept on the item so later calls reuse it.
  if (item->rid == 0 || find_resource<MenuItem>(call, item->rid) != item) item->rid = add_resource(call, item);
  return item->rid;
}

// Describing an item also makes it a page resource, through held.
Json describe(const Invoke& call, const std::shared_ptr<MenuItem>& item) {
  return {{"rid", held(call, item)}, {"id", item->id}, {"kind", kind_name(item->kind)}};
}

// A rid that holds items: a menu, or a submenu item.
Result<std::shared_ptr<Menu>> container(const Invoke& call, std::uint32_t id) {
  // A Menu resource is tried first. An item counts only when it is a Submenu that holds a menu,
  // and its inner menu is returned so edits land there.
  if (auto menu = find_resource<Menu>(call, id)) return menu;
  if (auto item = find_resource<MenuItem>(call, id); item && item->kind == Kind::Submenu && item->submenu)
    return item->submenu;
  return fail(fmt::format("resource id {} is not a menu or submenu", id));
}

// A missing key gives an empty list. A non-array value, a non-rid element, or a rid that is not a
// MenuItem fails the whole list, so callers never get part of it.
Result<std::vector<std::shared_ptr<MenuItem>>> item_list(Invoke& call, std::string_view key) {
  auto list = value_arg(call, key);
  if (!list) return fail(list.error());
  std::vector<std::shared_ptr<MenuItem>> out;
  if (!*list) return out;
  auto ids = js::elements(**list);
  if (!ids) return fail(invalid_args(key, call.command(), "expected an array of resource ids"));
  for (const auto& v : *ids) {
    auto id = rid_value(v);
    if (!id) return fail(invalid_args(key, call.command(), "expected an array of resource ids"));
    auto item = resource<MenuItem>(call, *id);
    if (!item) return fail(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

// A popup's position {"x": number, "y": number}, in the window's pixels; a fraction is cut off.
Result<std::optional<Position>> popup_position(Invoke& call) {
  auto at = value_arg(call, "at");
  if (!at) return fail(at.error());
  // An absent "at" gives an empty optional, and popup passes that on as no position.
  if (!*at) return std::optional<Position>();
  auto bad = [&] { return fail(invalid_args("at", call.command(), "expected {\"x\": number, \"y\": number}")); };
  auto members = js::members(**at);
  if (!members) return bad();
  std::int32_t xy[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const js::Value* v = js::find(*members, i == 0 ? "x" : "y");
    auto n = v ? js::number(*v) : std::nullopt;
    // The range test keeps the cast defined: 2147483647.9 passes and is cut to 2147483647, while
    // 2147483648 fails. NaN fails both comparisons.
    if (!n || !(*n > INT32_MIN - 1.0 && *n < INT32_MAX + 1.0)) return bad();
    xy[i] = static_cast<std::int32_t>(*n);
  }
  return std::optional<Position>(Position{xy[0], xy[1]});
}

// Every change to a menu or item ends here, so the tray hub can refresh what the backend shows.
void changed(const AppHandle& app) { tray_hub(app).refresh(app.backend()); }

class MenuFeature final : public Plugin {
 public:
  std::string_view name() const override { return "menu"; }

  bool invoke(std::string_view command, Invoke& call) override {
    // The comma operator handles the command and then reports it as handled; a false return means
    // this plugin does not know the command.
    if (command == "new") return make(call), true;
    if (command == "create_default") {
      // The default menu starts empty and, like every menu made here, is owned by the calling web
      // view's label.
      auto menu = std::make_shared<Menu>();
      menu->owner = call.webview_label();
      menu->rid = add_resource(call, menu);
      call.resolve(std::uint64_t{menu->rid});
      return true;
    }
    // Menus of another desktop (the macOS application menu): nothing to do here.
    if (command == "set_as_app_menu" || command == "set_as_help_menu_for_nsapp" ||
        command == "set_as_windows_menu_for_nsapp") {
      call.resolve_null();
      return true;
    }
    if (command == "append" || command == "prepend" || command == "insert") return add(call, command), true;
    if (command == "remove" || command == "remove_at" || command == "items" || command == "get" || command == "popup" ||
        command == "set_as_window_menu")
      return on_container(call, command), true;
    if (command == "text" || command == "set_text" || command == "is_enabled" || command == "set_enabled" ||
        command == "is_checked" || command == "set_checked" || command == "set_accelerator" || command == "set_icon")
      return on_item(call, command), true;
    return false;
  }

 private:
  static void make(Invoke& call) {
    auto kind_text = call.args().text("kind");
    if (rejected(call, kind_text)) return;
    const AppHandle& app = call.app();
    if (*kind_text == "Menu") {
      // For a plain Menu only "items" is read; the item options below are never looked at.
      auto items = item_list(call, "items");
      if (rejected(call, items)) return;
      auto menu = std::make_shared<Menu>();
      menu->items = std::move(*items);
      menu->owner = call.webview_label();
      menu->rid = add_resource(call, menu);
      call.resolve(std::uint64_t{menu->rid});
      return;
    }
    auto kind = kind_from(*kind_text);
    if (!kind) return call.reject(invalid_args("kind", call.command(), fmt::format("unknown kind {}", *kind_text)));
    std::optional<std::string> id, text, accelerator;
    std::optional<bool> enabled, checked;
    std::optional<Image> icon;
    // Arguments are read in a fixed order: options, then accelerator check, then icon, then items.
    // Each step returns at its first failure.
    if (!read_optional(
            call,
            {{"id", id}, {"text", text}, {"enabled", enabled}, {"checked", checked}, {"accelerator", accelerator}}))
      return;
    auto shown_accelerator = canonical_accelerator(call, accelerator);
    if (!shown_accelerator) return;
    if (!read_optional(call, {{"icon", icon}})) return;
    auto items = item_list(call, "items");
    if (rejected(call, items)) return;

    auto item = std::make_shared<MenuItem>();
    item->kind = *kind;
    // The argument of value_or is evaluated eagerly, so the counter advances even when the page
    // supplies an id.
    item->id = id.value_or(generated_id());
    item->text = text.value_or("");
    item->enabled = enabled.value_or(true);
    // Only check items keep a checked state; all other kinds are always unchecked.
    item->checked = *kind == Kind::Check && checked.value_or(false);
    // The canonical text is stored only when the page gave an accelerator; otherwise the item's
    // own default stays.
    if (accelerator) item->accelerator = std::move(*shown_accelerator);
    if (*kind == Kind::Icon) item->icon = std::move(icon);
    if (*kind == Kind::Submenu) {
      item->submenu = std::make_shared<Menu>();
      item->submenu->items = std::move(*items);
      item->submenu->owner = call.webview_label();
    }
    item->owner = call.webview_label();
    // The item is tracked by the hub here; it becomes a page resource only inside describe.
    tray_hub(app).track(item);
    call.resolve_json(describe(call, item).dump());
  }

  static void add(Invoke& call, std::string_view command) {
    auto id = rid(call, "rid");
    if (rejected(call, id)) return;
    auto menu = container(call, *id);
    if (rejected(call, menu)) return;
    auto items = item_list(call, "items");
    if (rejected(call, items)) return;
    auto& list = (*menu)->items;
    // Append starts at the end; prepend and insert start at 0, and insert then reads its own
    // position.
    std::size_t at = command == "append" ? list.size() : 0;
    if (command == "insert") {
      auto position = call.args().unsigned_integer("position");
      if (rejected(call, position)) return;
      // A position equal to the size is allowed and appends. With 3 items, 3 appends and 4 is
      // rejected.
      if (*position > list.size())
        return call.reject(fmt::format("position {} is past the end of the menu ({} items)", *position, list.size()));
      at = static_cast<std::size_t>(*position);
    }
    // Items are not checked against the list, so an item already present is added again.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), items->begin(), items->end());
    changed(call.app());
    call.resolve_null();
  }

  static void on_container(Invoke& call, std::string_view command) {
    const AppHandle& app = call.app();
    auto id = rid(call, "rid");
    if (rejected(call, id)) return;
    auto menu = container(call, *id);
    if (rejected(call, menu)) return;
    auto& list = (*menu)->items;
    if (command == "items") {
      Json out = Json::array();
      for (const auto& item : list) out.push_back(describe(call, item));
      return call.resolve_json(out.dump());
    }
    if (command == "get") {
      auto wanted = call.args().text("id");
      if (rejected(call, wanted)) return;
      for (const auto& item : list)
        if (item->id == *wanted) return call.resolve_json(describe(call, item).dump());
      return call.resolve_null();
    }
    if (command == "remove") {
      auto item_id = rid(call, "item");
      if (rejected(call, item_id)) return;
      auto item = resource<MenuItem>(call, *item_id);
      if (rejected(call, item)) return;
      // Shared pointers are compared, so this matches by identity and removes only the first
      // occurrence.
      auto found = std::find(list.begin(), list.end(), *item);
      if (found == list.end()) return call.reject("the item is not in this menu");
      list.erase(found);
      changed(app);
      return call.resolve_null();
    }
    if (command == "remove_at") {
      auto position = call.args().unsigned_integer("position");
      if (rejected(call, position)) return;
      // Unlike insert, a position past the end resolves null instead of rejecting.
      if (*position >= list.size()) return call.resolve_null();
      auto item = list[static_cast<std::size_t>(*position)];
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(*position));
      changed(app);
      return call.resolve_json(describe(call, item).dump());
    }
    // Only popup and set_as_window_menu get this far; "window" defaults to the caller's window
    // label.
    auto window = optional_string(call, "window");
    if (rejected(call, window)) return;
    const std::string label = window->value_or(std::string(call.window_label()));
    if (command == "popup") {
      auto position = popup_position(call);
      if (rejected(call, position)) return;
      auto shown = app.backend().popup_menu(label, (*menu)->entries(), *position);
      return shown ? call.resolve_null() : call.reject(shown.error());
    }
    // set_as_window_menu
    auto set = app.backend().set_window_menu(label, (*menu)->entries());
    if (!set) return call.reject(set.error());
    // The hub keeps the menu keyed by window label, replacing any earlier one, and this happens
    // only after the backend accepted it.
    tray_hub(app).window_menus[label] = *menu;
    call.resolve_null();
  }

  static void on_item(Invoke& call, std::string_view command) {
    auto id = rid(call, "rid");
    if (rejected(call, id)) return;
    auto found = resource<MenuItem>(call, *id);
    if (rejected(call, found)) return;
    MenuItem& item = **found;
    auto& a = call.args();
    if (command == "text") return call.resolve_string(item.text);
    if (command == "is_enabled") return call.resolve(item.enabled);
    if (command == "is_checked") {
      // Reading a check state is refused for other kinds, whereas set_checked validates its
      // argument before the kind check.
      if (item.kind != Kind::Check) return call.reject("the item is not a check item");
      return call.resolve(item.checked);
    }
    if (command == "set_text") {
      auto text = a.text("text");
      if (rejected(call, text)) return;
      item.text = std::move(*text);
    } else if (command == "set_enabled") {
      auto enabled = a.boolean("enabled");
      if (rejected(call, enabled)) return;
      item.enabled = *enabled;
    } else if (command == "set_checked") {
      auto checked = a.boolean("checked");
      if (rejected(call, checked)) return;
      if (item.kind != Kind::Check) return call.reject("the item is not a check item");
      item.checked = *checked;
    } else if (command == "set_accelerator") {
      auto accelerator = optional_string(call, "accelerator");
      if (rejected(call, accelerator)) return;
      auto shown = canonical_accelerator(call, *accelerator);
      if (!shown) return;
      // A null accelerator clears it; otherwise the canonical text is stored.
      item.accelerator = *accelerator ? std::optional(std::move(*shown)) : std::nullopt;
    } else {  // set_icon
      auto icon = image_arg(call, "icon");
      if (rejected(call, icon)) return;
      if (item.kind != Kind::Icon) return call.reject("the item is not an icon item");
      item.icon = std::move(*icon);
    }
    // Every setter that gets here refreshes the hub before resolving.
    changed(call.app());
    call.resolve_null();
  }
};

}  // namespace

std::unique_ptr<Plugin> menu_feature() { return std::make_unique<MenuFeature>(); }

}  // namespace shell::features
