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
  }

 private:
  explicit Watchdog(asio::any_io_executor strand) : timer_(std::move(strand)) {}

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
template <class T>
asio::awaitable<std::optional<shell::Result<T>>> receive_guarded(shell::OneshotReceiver<T> receiver,
                                                                 Clock::time_point deadline, Watchdog& watchdog) {
  using Outcome = shell::Result<T>;
  struct Arrival {
    std::mutex mutex;
    std::optional<Outcome> got;
    std::move_only_function<void()> resume;  // set while the coroutine sleeps; whoever takes it wakes it
  };
  auto arrival = std::make_shared<Arrival>();
  auto wake = [arrival] {
    std::move_only_function<void()> resume;
    {
      std::lock_guard lock(arrival->mutex);
      resume = std::move(arrival->resume);
    }
    if (resume) resume();
  };
  receiver.listen([arrival, wake](Outcome outcome) {
    {
      std::lock_guard lock(arrival->mutex);
      arrival->got.emplace(std::move(outcome));
    }
    wake();
  });
  auto take = [&] {
    std::lock_guard lock(arrival->mutex);
    return std::exchange(arrival->got, std::nullopt);
  };
  if (deadline > Clock::now()) {
    watchdog.guard(deadline, wake);
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&](auto handler) {
          auto executor = asio::get_associated_executor(handler);
          auto resume = [handler = std::move(handler), executor]() mutable {
            asio::post(executor, std::move(handler));
          };
          {
            std::lock_guard lock(arrival->mutex);
            if (!arrival->got) {
              arrival->resume = std::move(resume);
              return;
            }
          }
          resume();  // it came before the wait began
        },
        asio::use_awaitable);
    // Woken by the outcome or by the watchdog; whichever came second finds nothing to wake.
    watchdog.clear();
    std::lock_guard lock(arrival->mutex);
    arrival->resume = nullptr;
  }
  if (auto got = take()) co_return got;
  receiver.close();
  co_return take();
}

}  // namespace vorlix_lib::local_sync
