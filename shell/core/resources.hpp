#pragma once
// Objects that pages hold by number (open files, line readers …). Each belongs to the page load that made it: only
// that page can reach it, and it is released when the page closes it, when the page goes (reload, navigation) or
// when its window goes. A page holds at most kPerPageLimit at once, so no page can exhaust the process's
// descriptors or memory.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "shell/core/page_ref.hpp"
#include "shell/core/result.hpp"

namespace shell {

class ResourceTable {
 public:
  using Id = std::uint32_t;
  static constexpr std::size_t kPerPageLimit = 256;

  // The new resource's id; fails when the page holds kPerPageLimit already or is gone.
  // How many of one pool of resources a page may hold: open files and line readers share the default pool;
  // cheap objects (menus and their items) name a wider one of their own.
  struct Bound {
    std::string_view pool = "handles";
    std::size_t limit = kPerPageLimit;
  };

  template <class T>
  Result<Id> add(const PageRef& page, std::shared_ptr<T> resource, Bound bound = {}) {
    std::shared_ptr<void> refused;  // released after the lock
    std::lock_guard lock(mutex_);
    if (auto floor = floors_.find(page.label); floor != floors_.end() && page.generation < floor->second) {
      refused = std::move(resource);
      return fail("the page that asked for this resource is gone");
    }
    std::size_t& held = held_[Holder{page, std::string(bound.pool)}];
    if (held >= bound.limit) {
      refused = std::move(resource);
      return fail(limit_text());
    }
    while (next_ == 0 || table_.contains(next_)) ++next_;
    const Id id = next_++;
    table_.emplace(id, Entry{std::move(resource), &typeid(T), page, std::string(bound.pool)});
    ++held;
    return id;
  }

  // nullptr when the id is unknown, belongs to another page or names another kind of resource.
  template <class T>
  std::shared_ptr<T> get(const PageRef& page, Id id) const {
    std::lock_guard lock(mutex_);
    auto it = table_.find(id);
    if (it == table_.end() || it->second.owner != page || *it->second.type != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(it->second.value);
  }

  // False when the id is unknown or belongs to another page. A resource in use elsewhere lives until that use ends.
  bool close(const PageRef& page, Id id) {
    std::shared_ptr<void> released;
    std::lock_guard lock(mutex_);
    auto it = table_.find(id);
    if (it == table_.end() || it->second.owner != page) return false;
    released = std::move(it->second.value);
    const std::string pool = std::move(it->second.pool);
    table_.erase(it);
    drop_count(page, pool);
    return true;
  }

  // Releases everything held by loads of `label` older than `generation`, and refuses them anything new: called
  // with the new load's generation when a page resets, and with a generation no load had yet when the window goes.
  void release_pages(std::string_view label, std::uint64_t generation) {
    std::vector<std::shared_ptr<void>> released;
    std::lock_guard lock(mutex_);
    auto& floor = floors_[std::string(label)];
    if (generation > floor) floor = generation;
    for (auto it = table_.begin(); it != table_.end();) {
      if (it->second.owner.label == label && it->second.owner.generation < generation) {
        released.push_back(std::move(it->second.value));
        it = table_.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(held_,
                  [&](const auto& h) { return h.first.page.label == label && h.first.page.generation < generation; });
  }

  static std::string limit_text() {
    return "too many open resources: a page holds at most " + std::to_string(kPerPageLimit) +
           " at once (open files, line readers); close one first";
  }

 private:
  struct Entry {
    std::shared_ptr<void> value;
    const std::type_info* type;
    PageRef owner;
    std::string pool;
  };
  // Counts are kept per page and pool, so cheap kinds (menu items) do not use up the bound of scarce ones (files).
  struct Holder {
    PageRef page;
    std::string pool;
  };
  struct HolderLess {
    bool operator()(const Holder& a, const Holder& b) const {
      if (a.page.label != b.page.label) return a.page.label < b.page.label;
      if (a.page.generation != b.page.generation) return a.page.generation < b.page.generation;
      return a.pool < b.pool;
    }
  };
  void drop_count(const PageRef& page, const std::string& pool) {
    auto h = held_.find(Holder{page, pool});
    if (h != held_.end() && --h->second == 0) held_.erase(h);
  }

  mutable std::mutex mutex_;
  Id next_ = 1;
  std::map<Id, Entry> table_;
  std::map<Holder, std::size_t, HolderLess> held_;
  std::map<std::string, std::uint64_t, std::less<>> floors_;
};

}  // namespace shell
