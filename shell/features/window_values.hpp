#pragma once
// Private to the features "window" and "webview": the window a call names and the JSON forms of positions and
// sizes (physical pixels, whole numbers).
#include <fmt/format.h>

#include <cmath>
#include <string>

#include "shell/core/app.hpp"
#include "shell/core/args.hpp"

namespace shell::features {

// The argument `label`, else `own`: the window (or web view) of the calling page; `what` names the kind in the
// error for a label that no open window has.
inline Result<std::string> open_label(Invoke& call, std::string_view own, std::string_view what) {
  auto label = call.args().optional_text("label");
  if (!label) return fail(label.error());
  std::string name = label->value_or(std::string(own));
  if (!call.app().backend().has_window(name)) return fail(fmt::format("{} not found: {}", what, name));
  return name;
}

inline Json position_json(Position p) { return Json{{"x", p.x}, {"y", p.y}}; }

inline Json size_json(double width, double height) {
  return Json{{"width", std::lround(width)}, {"height", std::lround(height)}};
}
inline Json size_json(Size s) { return size_json(s.width, s.height); }

// Answers the call with `value` as JSON.
inline void resolve_value(Invoke& call, const Json& value) { call.resolve_json(value.dump()); }

}  // namespace shell::features
