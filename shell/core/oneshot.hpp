#pragma once
// A one-shot channel: one value from a sender to a receiver, without a thread waiting for it. The receiver
// registers what to do with the outcome; that runs on the thread that sends, or that drops the sender unsent,
// or at once when the outcome is already there. A sender dropped without sending closes the channel, and the
// receiver gets the error "channel closed". A receiver dropped before any outcome reached it makes later sends
// fail.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "shell/core/result.hpp"

namespace shell {

inline constexpr const char* kChannelClosed = "channel closed";

namespace detail {

template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<Result<T>> outcome;
  std::move_only_function<void(Result<T>)> then;
  bool receiver_gone = false;

  // False when the receiver is gone or an outcome was already there; the result is then dropped.
  bool finish(Result<T> result) {
    std::move_only_function<void(Result<T>)> run;
    {
      std::lock_guard lock(mutex);
      if (outcome || receiver_gone) return false;
      if (!then) {
        outcome.emplace(std::move(result));
        return true;
      }
      run = std::move(then);
      outcome.emplace(fail(""));  // marks the channel as done
    }
    run(std::move(result));
    return true;
  }
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { close(); }

  // False when the receiver is gone; the value is then dropped.
  bool send(T value) {
    if (auto state = std::move(state_)) return state->finish(std::move(value));
    return false;
  }

 private:
  void close() {
    if (auto state = std::move(state_)) state->finish(fail(kChannelClosed));
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { close(); }

  // `then` runs once with the value or "channel closed", even after the receiver is dropped. Call this once.
  void on_result(std::move_only_function<void(Result<T>)> then) {
    auto state = std::move(state_);
    if (!state) return;
    std::optional<Result<T>> ready;
    {
      std::lock_guard lock(state->mutex);
      if (!state->outcome) {
        state->then = std::move(then);
        return;
      }
      ready = std::move(state->outcome);
    }
    then(std::move(*ready));
  }

  // Like on_result, but the receiver stays the owner: dropping or closing it before the outcome arrives
  // withdraws `then`, and later sends fail. For waits that can give up.
  void listen(std::move_only_function<void(Result<T>)> then) {
    if (!state_) return;
    std::optional<Result<T>> ready;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->outcome) {
        state_->then = std::move(then);
        return;
      }
      ready = std::move(state_->outcome);
      state_->outcome.emplace(fail(""));
    }
    then(std::move(*ready));
  }

  // Gives up the receiving end: a listener not yet run is withdrawn, a waiting value is dropped.
  void close() {
    auto state = std::move(state_);
    if (!state) return;
    std::move_only_function<void(Result<T>)> withdrawn;
    std::lock_guard lock(state->mutex);
    state->receiver_gone = true;
    withdrawn = std::move(state->then);
    state->outcome.reset();
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace shell
