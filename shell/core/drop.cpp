// Files dragged onto a window: the page of that window hears of them as events, and dropped paths are handed to
// the plug-ins first (the file-system plug-in opens them to the page) so that a page acting on the drop event
// finds them readable.
#include <fmt/format.h>

#include "platform/json/json_text.hpp"
#include "shell/core/core.hpp"

namespace shell {
namespace {

std::string paths_json(const std::vector<std::filesystem::path>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ',';
    out += platform::json::quote(paths[i].string());
  }
  return out + "]";
}

std::string position_json(Position p) { return fmt::format(R"({{"x":{},"y":{}}})", p.x, p.y); }

}  // namespace

void Core::on_drag(std::string_view label, const DragEvent& event) {
  std::string target(label);
  switch (event.kind) {
    case DragKind::Enter:
      return emit(
          target, "drag://enter",
          fmt::format(R"({{"paths":{},"position":{}}})", paths_json(event.paths), position_json(event.position)));
    case DragKind::Over:
      return emit(target, "drag://over", fmt::format(R"({{"position":{}}})", position_json(event.position)));
    case DragKind::Leave: return emit(target, "drag://leave", "null");
    case DragKind::Drop: {
      AppHandle app(shared_from_this());
      for (auto& p : plugins) p->on_paths_dropped(app, event.paths);
      return emit(
          target, "drag://drop",
          fmt::format(R"({{"paths":{},"position":{}}})", paths_json(event.paths), position_json(event.position)));
    }
  }
}

}  // namespace shell
