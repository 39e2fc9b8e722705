#pragma once
// Private to the features: reading structured arguments and resource ids.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/core/app.hpp"
#include "shell/core/args.hpp"

namespace shell::features {

namespace js = platform::json::scan;

// The argument `key` as it stands in the call's body; nothing when absent or null.
Result<std::optional<js::Value>> value_arg(Invoke& call, std::string_view key);
// A resource id: an integer from 0 to 2^32 - 1.
std::optional<std::uint32_t> rid_value(js::Value value);
// An optional argument of one JSON type.
Result<std::optional<bool>> optional_bool(Invoke& call, std::string_view key);
Result<std::optional<std::string>> optional_string(Invoke& call, std::string_view key);
Result<std::optional<std::uint32_t>> optional_rid(Invoke& call, std::string_view key);
Result<std::uint32_t> rid(Invoke& call, std::string_view key);
// A copy of the image resource `key` names (menu and tray icons); nothing when absent or null.
Result<std::optional<Image>> image_arg(Invoke& call, std::string_view key);

// One optional argument of a page's option bag (a new menu item, a new tray icon) and where its value goes.
class OptionalArg {
 public:
  OptionalArg(std::string_view key, std::optional<std::string>& into) : key_(key), into_(&into) {}
  OptionalArg(std::string_view key, std::optional<bool>& into) : key_(key), into_(&into) {}
  OptionalArg(std::string_view key, std::optional<Image>& into) : key_(key), into_(&into) {}
  Result<void> read(Invoke& call) const;

 private:
  std::string_view key_;
  std::variant<std::optional<std::string>*, std::optional<bool>*, std::optional<Image>*> into_;
};

// Reads the arguments in the order given; the first that fails rejects the call and gives false.
bool read_optional(Invoke& call, std::initializer_list<OptionalArg> args);

// Resources belong to the page that made them; menus and their items are many and cheap, so their bound is wide.
inline constexpr std::size_t kFeatureResourceLimit = 65536;

template <class T>
Result<std::shared_ptr<T>> resource(const Invoke& call, std::uint32_t id) {
  if (auto r = call.app().resources().get<T>(call.page(), id)) return r;
  return fail("resource id " + std::to_string(id) + " is invalid");
}

template <class T>
std::shared_ptr<T> find_resource(const Invoke& call, std::uint32_t id) {
  return call.app().resources().get<T>(call.page(), id);
}

// The new resource's id, or 0 when the page may hold no more.
template <class T>
std::uint32_t add_resource(const Invoke& call, std::shared_ptr<T> value) {
  auto id = call.app().resources().add(call.page(), std::move(value), {"features", kFeatureResourceLimit});
  return id ? *id : 0;
}

}  // namespace shell::features
