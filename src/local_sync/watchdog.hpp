#pragma once
// One timer for all the waits of a host connection. Each wait names the moment it gives up; the timer, armed at
// the first such moment, only moves on while the wait in progress still has time. Arming and cancelling a timer
// for every read and every page answer of a stream of small frames cost more than the reads themselves.
// Everything here runs on the connection's strand.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "src/local_sync/async.hpp"

namespace vorlix_lib::local_sync {

class Watchdog : public std::enable_shared_from_this<Watchdog> {
 public:
  static std::shared_ptr<Watchdog> make(asio::any_io_executor strand) {
    return std::shared_ptr<Watchdog>(new Watchdog(std::move(strand)));
  }

  // The wait that starts now gives up at `deadline`: `expire` then runs once, on the strand.
  void guard(Clock::time_point deadline, std::move_only_function<void()> expire) {
    deadline_ = deadline;
    expire_ = std::move(expire);
    if (!armed_ || timer_.expiry() > deadline) arm(deadline);
  }
  // The wait ended by itself.
  void clear() { expire_ = nullptr; }
  // The connection ends: nothing more is guarded, and the timer lets go of the watchdog.
  void stop() {
    expire_ = nullptr;
    ++generation_;
    armed_ = false;
    timer_.cancel();
    sleeper_.cancel();
  }
  // A timer of the connection that never runs out by itself: a wait that something else ends sleeps on it (its
  // expiry is set once, as far off as it goes, so sleeping on it arms nothing in the kernel).
  asio::steady_timer& sleeper() { return sleeper_; }

 private:
  explicit Watchdog(asio::any_io_executor strand) : timer_(strand), sleeper_(strand, Clock::time_point::max()) {}

  void arm(Clock::time_point at) {
    ++generation_;  // a wait still pending on the timer ends as cancelled and is ignored
    armed_ = true;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this(), generation = generation_](const error_code&) {
      if (generation != self->generation_) return;
      self->armed_ = false;
      self->fire();
    });
  }

  void fire() {
    if (!expire_) return;  // between waits: the next guard arms it again
    if (Clock::now() < deadline_) return arm(deadline_);
    auto expire = std::exchange(expire_, nullptr);
    expire();
  }

  asio::steady_timer timer_;
  asio::steady_timer sleeper_;
  bool armed_ = false;
  std::uint64_t generation_ = 0;
  Clock::time_point deadline_{};
  std::move_only_function<void()> expire_;
};

// One read of up to `into.size()` bytes, waiting until `deadline` at most, under the connection's watchdog.
inline asio::awaitable<ReadOutcome> read_guarded(tcp::socket& socket, std::span<std::uint8_t> into,
                                                 Clock::time_point deadline, Watchdog& watchdog) {
  bool timed_out = false;
  while (true) {
    if (auto done = read_now(socket, into)) co_return std::move(*done);
    if (timed_out || deadline <= Clock::now()) co_return ReadOutcome{ReadKind::Timeout, 0, {}};
    watchdog.guard(deadline, [&socket, &timed_out] {
      timed_out = true;
      error_code ignored;
      socket.cancel(ignored);
    });
    auto [wait_error] = co_await socket.async_wait(tcp::socket::wait_read, use_tuple);
    watchdog.clear();
    if (timed_out) co_return ReadOutcome{ReadKind::Timeout, 0, {}};
    if (wait_error && wait_error != asio::error::operation_aborted)
      co_return ReadOutcome{ReadKind::Error, 0, os_error_text(wait_error)};
  }
}

// The outcome of a one-shot channel by `deadline`: the value or "channel closed", or nothing when the time ran
// out first. An outcome that has arrived counts even when the time is up as well. The receiver is closed when
// this returns, so a later send fails. Its sender may send from any thread; the wait resumes on the strand.
// `on_arrival`, if given, runs on the sending thread before the wait is woken, and never after this returns: work
// that can be done where the outcome arrives is done there, without waiting for the hop back to the strand.
template <class T>
asio::awaitable<std::optional<shell::Result<T>>> receive_guarded(
    shell::OneshotReceiver<T> receiver, Clock::time_point deadline, Watchdog& watchdog,
    std::move_only_function<void(shell::Result<T>&)> on_arrival = {}) {
  using Outcome = shell::Result<T>;
  struct Arrival {
    explicit Arrival(asio::any_io_executor strand) : waker(std::make_shared<Waker>(std::move(strand))) {}
    std::mutex mutex;
    std::optional<Outcome> got;
    std::move_only_function<void(Outcome&)> on_arrival;
    std::shared_ptr<Waker> waker;
  };
  auto arrival = std::make_shared<Arrival>(co_await asio::this_coro::executor);
  arrival->on_arrival = std::move(on_arrival);
  receiver.listen([arrival](Outcome outcome) {
    {
      std::lock_guard lock(arrival->mutex);
      if (arrival->on_arrival) std::exchange(arrival->on_arrival, nullptr)(outcome);
      arrival->got.emplace(std::move(outcome));
    }
    arrival->waker->wake(arrival->waker);
  });
  auto take = [&] {
    std::lock_guard lock(arrival->mutex);
    return std::exchange(arrival->got, std::nullopt);
  };
  asio::steady_timer& sleeper = watchdog.sleeper();
  bool timed_out = false;
  while (true) {
    if (auto got = take()) co_return got;
    if (timed_out || deadline <= Clock::now()) break;
    watchdog.guard(deadline, [&sleeper, &timed_out] {
      timed_out = true;
      sleeper.cancel();
    });
    arrival->waker->sleeping_on(&sleeper);
    (void)co_await sleeper.async_wait(use_tuple);
    arrival->waker->sleeping_on(nullptr);
    watchdog.clear();
  }
  receiver.close();
  std::lock_guard lock(arrival->mutex);  // a sender still on its way finds nothing to run
  arrival->on_arrival = nullptr;
  co_return std::exchange(arrival->got, std::nullopt);
}

}  // namespace vorlix_lib::local_sync
