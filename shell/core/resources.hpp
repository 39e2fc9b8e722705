#pragma once
// Objects that pages hold by number (open files, line readers …), until "plugin:resources|close" or the end.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace shell {

class ResourceTable {
 public:
  template <class T>
  std::uint32_t add(std::shared_ptr<T> resource) {
    std::lock_guard lock(mutex_);
    const std::uint32_t id = next_++;
    table_.emplace(id, Entry{std::move(resource), &typeid(T)});
    return id;
  }
  // nullptr when the id is unknown or names another kind of resource.
  template <class T>
  std::shared_ptr<T> get(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = table_.find(id);
    if (it == table_.end() || *it->second.type != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(it->second.value);
  }
  bool close(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    return table_.erase(id) > 0;
  }

 private:
  struct Entry {
    std::shared_ptr<void> value;
    const std::type_info* type;
  };
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, Entry> table_;
};

}  // namespace shell
