#pragma once
// Managed states: one value per C++ type, found by its type and registered under its qualified type name.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace shell {

// The qualified name of T as the compiler spells it ("app::ImportState").
template <class T>
constexpr std::string_view type_name() {
  std::string_view f = __PRETTY_FUNCTION__;
#if defined(__clang__)
  constexpr std::string_view key = "T = ";
  const auto start = f.find(key) + key.size();
  return f.substr(start, f.rfind(']') - start);
#else
  constexpr std::string_view key = "with T = ";
  const auto start = f.find(key) + key.size();
  const auto end = f.find_first_of(";]", start);
  return f.substr(start, end - start);
#endif
}

class StateRegistry {
 public:
  // False when a value of that type is already managed; the first one stays.
  template <class T>
  bool add(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), Entry{std::string(type_name<T>()), std::move(value)}).second;
  }

  template <class T>
  T* get() const {
    std::shared_lock lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.value.get());
  }

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<void> value;
  };
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, Entry> states_;
};

}  // namespace shell
