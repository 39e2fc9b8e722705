// The page feature "webview": the web views by label, where each lies in its window, and its developer tools.
// Every window holds one web view of its own label.
#include "shell/features/feature_args.hpp"
#include "shell/features/features.hpp"
#include "shell/features/window_values.hpp"

namespace shell::features {
namespace {

class WebviewFeature final : public Plugin {
 public:
  std::string_view name() const override { return "webview"; }

  bool invoke(std::string_view command, Invoke& call) override {
    if (command != "get_all_webviews" && command != "webview_position" && command != "webview_size" &&
        command != "internal_toggle_devtools")
      return false;
    Backend& backend = call.app().backend();
    if (!backend.on_main_thread()) {
      call.reject("web view queries are answered on the main thread only");
      return true;
    }
    if (command == "get_all_webviews") {
      Json all = Json::array();
      for (const auto& label : backend.window_labels()) all.push_back({{"label", label}, {"windowLabel", label}});
      resolve_value(call, all);
      return true;
    }
    auto label = open_label(call, call.webview_label(), "webview");
    if (rejected(call, label)) return true;
    if (command == "internal_toggle_devtools") {
      auto done = backend.toggle_devtools(*label);
      if (rejected(call, done)) return true;
      call.resolve_null();
      return true;
    }
    auto info = backend.window_info(*label);
    if (rejected(call, info)) return true;
    resolve_value(call,
                  command == "webview_size" ? size_json(info->webview_size) : position_json(info->webview_position));
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> webview_feature() { return std::make_unique<WebviewFeature>(); }

}  // namespace shell::features
