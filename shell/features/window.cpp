// The page feature "window": what a page may read of any window by its label, the monitors and the pointer, and
// the one change it may make, toggling a window's maximized state.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "shell/features/feature_args.hpp"
#include "shell/features/features.hpp"
#include "shell/features/monitors.hpp"
#include "shell/features/window_values.hpp"

namespace shell::features {
namespace {

// Null stands for no monitor, and an empty name is sent as null. Without a known work area, the
// monitor's full bounds are used in its place.
Json monitor_json(const std::optional<Monitor>& monitor) {
  if (!monitor) return nullptr;
  const Monitor& m = *monitor;
  const ScreenArea work = m.work_area.value_or(ScreenArea{m.position, m.width, m.height});
  return Json{{"name", m.name.empty() ? Json(nullptr) : Json(m.name)},
              {"position", position_json(m.position)},
              {"size", size_json(m.width, m.height)},
              {"scaleFactor", m.scale_factor},
              {"workArea", {{"position", position_json(work.position)}, {"size", size_json(work.width, work.height)}}}};
}

// A required numeric argument; a missing key gets its own message, distinct from a value that is
// not a number.
Result<double> coordinate(Invoke& call, std::string_view key) {
  auto value = value_arg(call, key);
  if (!value) return fail(value.error());
  if (!*value)
    return fail(
        invalid_args(key, call.command(), fmt::format("command {} missing required key {}", call.command(), key)));
  auto n = js::number(**value);
  if (!n) return fail(invalid_args(key, call.command(), "expected a number"));
  return *n;
}

// The answers that read one thing of a window.
using Reading = Json (*)(const WindowInfo&);
// Each entry is a captureless lambda turned into a plain function pointer, which lets the table be
// constexpr.
constexpr std::pair<std::string_view, Reading> kReadings[] = {
    {"title", [](const WindowInfo& w) { return Json(w.title); }},
    {"is_visible", [](const WindowInfo& w) { return Json(w.visible); }},
    {"is_focused", [](const WindowInfo& w) { return Json(w.focused); }},
    {"is_minimized", [](const WindowInfo& w) { return Json(w.minimized); }},
    {"is_maximized", [](const WindowInfo& w) { return Json(w.maximized); }},
    {"is_fullscreen", [](const WindowInfo& w) { return Json(w.fullscreen); }},
    {"is_decorated", [](const WindowInfo& w) { return Json(w.decorated); }},
    {"is_resizable", [](const WindowInfo& w) { return Json(w.resizable); }},
    {"is_maximizable", [](const WindowInfo& w) { return Json(w.maximizable); }},
    {"is_minimizable", [](const WindowInfo& w) { return Json(w.minimizable); }},
    {"is_closable", [](const WindowInfo& w) { return Json(w.closable); }},
    {"is_enabled", [](const WindowInfo& w) { return Json(w.enabled); }},
    {"is_always_on_top", [](const WindowInfo& w) { return Json(w.always_on_top); }},
    {"inner_position", [](const WindowInfo& w) { return position_json(w.inner_position); }},
    {"outer_position", [](const WindowInfo& w) { return position_json(w.outer_position); }},
    {"inner_size", [](const WindowInfo& w) { return size_json(w.inner_size); }},
    {"outer_size", [](const WindowInfo& w) { return size_json(w.outer_size); }},
    {"scale_factor", [](const WindowInfo& w) { return Json(w.scale_factor); }},
};

// The commands that ask the desktop rather than one window.
constexpr std::string_view kDesktopCommands[] = {"get_all_windows", "cursor_position", "available_monitors",
                                                 "primary_monitor", "monitor_from_point"};

// A linear scan returning a pointer into the static table, or nullptr when the command reads
// nothing.
const Reading* find_reading(std::string_view command) {
  for (const auto& [name, reading] : kReadings)
    if (name == command) return &reading;
  return nullptr;
}

// Every command handled in invoke must be listed here, because invoke returns false before
// reaching any command this rejects.
bool known(std::string_view command) {
  return find_reading(command) != nullptr || command == "theme" || command == "current_monitor" ||
         command == "internal_toggle_maximize" || command == "activity_name" || command == "scene_identifier" ||
         std::find(std::begin(kDesktopCommands), std::end(kDesktopCommands), command) != std::end(kDesktopCommands);
}

class WindowFeature final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }

  bool invoke(std::string_view command, Invoke& call) override {
    if (!known(command)) return false;
    Backend& backend = call.app().backend();
    // Mobile windows have an activity or a scene; desktop windows neither.
    if (command == "activity_name" || command == "scene_identifier") {
      call.resolve_null();
      return true;
    }
    if (!backend.on_main_thread()) {
      call.reject(kMainThreadOnly);
      return true;
    }
    if (command == "get_all_windows") {
      resolve_value(call, Json(backend.window_labels()));
      return true;
    }
    if (command == "cursor_position") {
      auto pointer = backend.pointer_position();
      if (rejected(call, pointer)) return true;
      resolve_value(call, Json{{"x", pointer->x}, {"y", pointer->y}});
      return true;
    }
    if (command == "monitor_from_point") {
      auto x = coordinate(call, "x");
      if (rejected(call, x)) return true;
      auto y = coordinate(call, "y");
      if (rejected(call, y)) return true;
      // Monitors are fetched only after both coordinates are valid.
      auto monitors = backend.monitors();
      if (rejected(call, monitors)) return true;
      resolve_value(call, monitor_json(monitor_at(*monitors, *x, *y)));
      return true;
    }
    if (command == "available_monitors" || command == "primary_monitor") {
      auto monitors = backend.monitors();
      if (rejected(call, monitors)) return true;
      if (command == "primary_monitor") {
        resolve_value(call, monitor_json(primary_monitor(*monitors)));
        return true;
      }
      Json all = Json::array();
      for (const auto& m : *monitors) all.push_back(monitor_json(m));
      resolve_value(call, all);
      return true;
    }

    // The reading is looked up before the label; open_label gets the caller's window label as its
    // fallback.
    const auto* reading = find_reading(command);
    auto label = open_label(call, call.window_label(), "window");
    if (rejected(call, label)) return true;
    // The theme needs no window info, so it is answered before window_info is fetched.
    if (command == "theme") {
      auto theme = backend.window_theme(*label);
      if (rejected(call, theme)) return true;
      call.resolve_string(*theme == Theme::Dark ? "dark" : "light");
      return true;
    }
    auto info = backend.window_info(*label);
    if (rejected(call, info)) return true;
    // After info, the only known commands left are the readings, current_monitor and
    // internal_toggle_maximize, which the last branch handles.
    if (reading != nullptr) {
      resolve_value(call, (*reading)(*info));
    } else if (command == "current_monitor") {
      auto monitors = backend.monitors();
      if (rejected(call, monitors)) return true;
      // The window's outer rectangle decides its monitor, with its centre checked first.
      resolve_value(call, monitor_json(monitor_of_window(*monitors, info->outer_position, info->outer_size)));
    } else {
      // The toggle is refused before the backend is asked when the window is either not resizable
      // or not maximizable.
      if (!info->resizable || !info->maximizable) {
        call.reject(fmt::format("the window {} cannot be maximized", *label));
        return true;
      }
      auto done = backend.toggle_maximize(*label);
      if (rejected(call, done)) return true;
      call.resolve_null();
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> window_feature() { return std::make_unique<WindowFeature>(); }

}  // namespace shell::features
