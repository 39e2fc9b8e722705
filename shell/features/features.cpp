/*
 * Lists the shell's page features and implements the argument readers they share. Every optional
 * reader goes through value_arg, which treats an explicit JSON null like an absent key. It then
 * checks the JSON type and rejects with invalid_args naming the key and the command. OptionalArg
 * dispatches on the kind of optional it points at, so read_optional can fill options of mixed
 * types from one list.
 */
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

Result<std::optional<js::Value>> value_arg(Invoke& call, std::string_view key) {
  auto value = call.args().optional_value(key);
  if (!value) return fail(value.error());
  if (*value && (*value)->type == js::Type::Null) return std::optional<js::Value>();
  return value;
}

std::optional<std::uint32_t> rid_value(js::Value value) {
  auto n = js::unsigned_integer(value);
  // UINT32_MAX (4294967295) is the highest id accepted; 4294967296 gives nothing.
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

Result<std::optional<bool>> optional_bool(Invoke& call, std::string_view key) {
  auto v = value_arg(call, key);
  if (!v) return fail(v.error());
  if (!*v) return std::optional<bool>();
  if ((*v)->type != js::Type::Boolean) return fail(invalid_args(key, call.command(), "expected a boolean"));
  // The scanned token's text decides the value: only "true" gives true.
  return std::optional<bool>((*v)->text == "true");
}

Result<std::optional<std::string>> optional_string(Invoke& call, std::string_view key) {
  auto v = value_arg(call, key);
  if (!v) return fail(v.error());
  if (!*v) return std::optional<std::string>();
  if ((*v)->type != js::Type::String) return fail(invalid_args(key, call.command(), "expected a string"));
  auto text = js::decode_string(**v);
  if (!text) return fail(invalid_args(key, call.command(), text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<std::uint32_t>> optional_rid(Invoke& call, std::string_view key) {
  auto v = value_arg(call, key);
  if (!v) return fail(v.error());
  if (!*v) return std::optional<std::uint32_t>();
  auto id = rid_value(**v);
  if (!id) return fail(invalid_args(key, call.command(), "expected a resource id"));
  return std::optional<std::uint32_t>(*id);
}

Result<std::optional<Image>> image_arg(Invoke& call, std::string_view key) {
  auto id = optional_rid(call, key);
  if (!id) return fail(id.error());
  if (!*id) return std::optional<Image>();
  auto image = resource<Image>(call, **id);
  if (!image) return fail(image.error());
  // The image is copied out of the resource, so later changes to the page's image do not reach the
  // option.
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
  // Unlike optional_rid, this id is required, and a missing or malformed value keeps args()'s own
  // error.
  auto id = call.args().unsigned_integer(key);
  if (!id) return fail(id.error());
  if (*id > UINT32_MAX) return fail(invalid_args(key, call.command(), "expected a resource id"));
  return static_cast<std::uint32_t>(*id);
}

}  // namespace shell::features
