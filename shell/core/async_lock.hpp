#pragma once
// An asynchronous lock around a value: one holder at a time, and a waiter holds no thread. A waiter registers
// what to do with the guard; that runs at once when the lock is free, otherwise on the thread that releases it.
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace shell {

template <class T>
class AsyncLock {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return lock_->value_; }
    T* operator->() const { return &lock_->value_; }
    explicit operator bool() const { return lock_ != nullptr; }
    void release() {
      if (auto* lock = std::exchange(lock_, nullptr)) lock->unlock();
    }

   private:
    AsyncLock* lock_ = nullptr;
  };

  AsyncLock() = default;
  explicit AsyncLock(T value) : value_(std::move(value)) {}
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // The lock when it is free and nobody waits; else an empty guard.
  Guard try_lock() {
    std::lock_guard lock(mutex_);
    if (held_) return Guard();
    held_ = true;
    return Guard(this);
  }

  // Waiters are served in the order they asked.
  void lock(std::move_only_function<void(Guard)> then) {
    {
      std::lock_guard lock(mutex_);
      if (held_) {
        waiters_.push_back(std::move(then));
        return;
      }
      held_ = true;
    }
    then(Guard(this));
  }

 private:
  void unlock() {
    std::move_only_function<void(Guard)> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        held_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next(Guard(this));  // the lock passes on without being free in between
  }

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::move_only_function<void(Guard)>> waiters_;
  T value_{};
};

}  // namespace shell
