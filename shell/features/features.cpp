#include "shell/features/features.hpp"

#include "shell/features/feature_args.hpp"

namespace shell::features {

std::vector<std::unique_ptr<Plugin>> desktop_features() {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(image_feature());
  out.push_back(menu_feature());
  out.push_back(tray_feature());
  out.push_back(window_feature());
  out.push_back(webview_feature());
  return out;
}

Result<std::optional<Json>> json_arg(Invoke& call, std::string_view key) {
  auto raw = call.args().raw(key);
  if (!raw) return fail(raw.error());
  if (!*raw) return std::optional<Json>();
  Json value = Json::parse(**raw, nullptr, false);
  if (value.is_discarded()) return fail(invalid_args(key, call.command(), "not valid JSON"));
  if (value.is_null()) return std::optional<Json>();
  return std::optional<Json>(std::move(value));
}

Result<std::optional<bool>> optional_bool(Invoke& call, std::string_view key) {
  auto v = json_arg(call, key);
  if (!v) return fail(v.error());
  if (!*v) return std::optional<bool>();
  if (!(*v)->is_boolean()) return fail(invalid_args(key, call.command(), "expected a boolean"));
  return std::optional<bool>((*v)->get<bool>());
}

Result<std::optional<std::string>> optional_string(Invoke& call, std::string_view key) {
  auto v = json_arg(call, key);
  if (!v) return fail(v.error());
  if (!*v) return std::optional<std::string>();
  if (!(*v)->is_string()) return fail(invalid_args(key, call.command(), "expected a string"));
  return std::optional<std::string>((*v)->get<std::string>());
}

Result<std::optional<std::uint32_t>> optional_rid(Invoke& call, std::string_view key) {
  auto v = json_arg(call, key);
  if (!v) return fail(v.error());
  if (!*v) return std::optional<std::uint32_t>();
  if (!(*v)->is_number_unsigned() || (*v)->get<std::uint64_t>() > UINT32_MAX)
    return fail(invalid_args(key, call.command(), "expected a resource id"));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>((*v)->get<std::uint64_t>()));
}

Result<std::optional<Image>> image_arg(Invoke& call, std::string_view key) {
  auto id = optional_rid(call, key);
  if (!id) return fail(id.error());
  if (!*id) return std::optional<Image>();
  auto image = resource<Image>(call, **id);
  if (!image) return fail(image.error());
  return std::optional<Image>(**image);
}

Result<void> OptionalArg::read(Invoke& call) const {
  return std::visit(
      [&](auto* into) -> Result<void> {
        using T = typename std::remove_pointer_t<decltype(into)>::value_type;
        auto value = [&] {
          if constexpr (std::is_same_v<T, std::string>) return optional_string(call, key_);
          else if constexpr (std::is_same_v<T, bool>) return optional_bool(call, key_);
          else return image_arg(call, key_);
        }();
        if (!value) return fail(value.error());
        *into = std::move(*value);
        return {};
      },
      into_);
}

bool read_optional(Invoke& call, std::initializer_list<OptionalArg> args) {
  for (const auto& arg : args)
    if (rejected(call, arg.read(call))) return false;
  return true;
}

Result<std::uint32_t> rid(Invoke& call, std::string_view key) {
  auto id = call.args().unsigned_integer(key);
  if (!id) return fail(id.error());
  if (*id > UINT32_MAX) return fail(invalid_args(key, call.command(), "expected a resource id"));
  return static_cast<std::uint32_t>(*id);
}

}  // namespace shell::features
