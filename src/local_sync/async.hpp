#pragma once
// Coroutine forms of the shell's lock and one-shot channel, and socket reads and writes under a time limit.
// Internal to local sync: only its own .cpp files (and its tests) include asio. Every coroutine here runs on a
// strand, which owns the sockets and timers it touches.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include <boost/system/error_code.hpp>

#include "shell/core/async_lock.hpp"
#include "shell/core/oneshot.hpp"

namespace vorlix_lib::local_sync {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Waits for the lock without holding a thread; the coroutine resumes on its own executor.
template <class T>
asio::awaitable<typename shell::AsyncLock<T>::Guard> acquire(shell::AsyncLock<T>& lock) {
  using Guard = typename shell::AsyncLock<T>::Guard;
  return asio::async_initiate<decltype(asio::use_awaitable), void(Guard)>(
      [&lock](auto handler) {
        lock.lock([handler = std::move(handler)](Guard guard) mutable {
          // Inline when the lock was free (the waiter is on its own strand); posted when a releaser hands it on.
          auto executor = asio::get_associated_executor(handler);
          asio::dispatch(executor, [handler = std::move(handler), guard = std::move(guard)]() mutable {
            std::move(handler)(std::move(guard));
          });
        });
      },
      asio::use_awaitable);
}

// Wakes a coroutine that sleeps on a timer, from any thread: the cancel is posted to the strand that owns the
// timer, which is where the coroutine looks at the timer too.
class Waker {
 public:
  explicit Waker(asio::any_io_executor strand) : strand_(std::move(strand)) {}
  // On the strand: the timer the coroutine sleeps on now, or none.
  void sleeping_on(asio::steady_timer* timer) { timer_ = timer; }
  void wake(std::shared_ptr<Waker> self) {
    asio::post(strand_, [self = std::move(self)] {
      if (self->timer_) self->timer_->cancel();
    });
  }

 private:
  asio::any_io_executor strand_;
  asio::steady_timer* timer_ = nullptr;
};

enum class ReadKind { Data, End, Error, Timeout };
struct ReadOutcome {
  ReadKind kind = ReadKind::End;
  std::size_t size = 0;  // Data
  std::string error;  // Error
};

// A socket error as the platform reports it: its message and " (os error N)".
inline std::string os_error_text(const error_code& ec) {
  if (ec.category() == boost::system::system_category() || ec.category() == asio::error::get_system_category())
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  return ec.message();
}

// One read of what has arrived, on a non-blocking socket; nothing when it would have to wait.
inline std::optional<ReadOutcome> read_now(tcp::socket& socket, std::span<std::uint8_t> into) {
  error_code ec;
  const std::size_t n = socket.read_some(asio::buffer(into.data(), into.size()), ec);
  if (!ec) return ReadOutcome{n == 0 ? ReadKind::End : ReadKind::Data, n, {}};
  if (ec == asio::error::eof) return ReadOutcome{ReadKind::End, 0, {}};
  if (ec != asio::error::would_block && ec != asio::error::try_again && ec != asio::error::interrupted)
    return ReadOutcome{ReadKind::Error, 0, os_error_text(ec)};
  return std::nullopt;
}

// One read of up to `into.size()` bytes, waiting until `deadline` at most. The socket is non-blocking.
inline asio::awaitable<ReadOutcome> read_until(tcp::socket& socket, std::span<std::uint8_t> into,
                                               Clock::time_point deadline) {
  std::optional<asio::steady_timer> timer;
  while (true) {
    if (auto done = read_now(socket, into)) co_return std::move(*done);
    if (!timer) timer.emplace(co_await asio::this_coro::executor, deadline);
    if (timer->expiry() <= Clock::now()) co_return ReadOutcome{ReadKind::Timeout, 0, {}};
    auto [order, wait_error, timer_error] =
        co_await asio::experimental::make_parallel_group(socket.async_wait(tcp::socket::wait_read, asio::deferred),
                                                         timer->async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_error;
    if (order[0] == 1) co_return ReadOutcome{ReadKind::Timeout, 0, {}};
    if (wait_error && wait_error != asio::error::operation_aborted)
      co_return ReadOutcome{ReadKind::Error, 0, os_error_text(wait_error)};
  }
}

// Large transfers pass through a small buffer that is used again and again. Where the kernel's first touch of
// a page is dear (virtual machines that shadow the page tables), copying a fresh 64 MiB buffer into a socket a
// page at a time costs ten times more than one extra copy in user space through memory it already knows.
inline constexpr std::size_t STAGE_LEN = 256 * 1024;
using Stage = std::unique_ptr<std::uint8_t[]>;

// Writes all of `bytes` by `deadline`; the error, or ETIMEDOUT when the time ran out.
inline asio::awaitable<error_code> write_until(tcp::socket& socket, std::span<const std::uint8_t> bytes,
                                               Clock::time_point deadline);

// The same, through `stage` (made on first use) when `bytes` is larger than it.
inline asio::awaitable<error_code> write_staged(tcp::socket& socket, std::span<const std::uint8_t> bytes,
                                                Clock::time_point deadline, Stage& stage) {
  if (bytes.size() <= STAGE_LEN) co_return co_await write_until(socket, bytes, deadline);
  if (!stage) stage = std::make_unique_for_overwrite<std::uint8_t[]>(STAGE_LEN);
  while (!bytes.empty()) {
    const std::size_t n = std::min(STAGE_LEN, bytes.size());
    std::memcpy(stage.get(), bytes.data(), n);
    if (auto ec = co_await write_until(socket, std::span<const std::uint8_t>(stage.get(), n), deadline)) co_return ec;
    bytes = bytes.subspan(n);
  }
  co_return error_code{};
}

inline asio::awaitable<error_code> write_until(tcp::socket& socket, std::span<const std::uint8_t> bytes,
                                               Clock::time_point deadline) {
  std::optional<asio::steady_timer> timer;
  while (!bytes.empty()) {
    error_code ec;
    const std::size_t n = socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
    if (!ec) {
      bytes = bytes.subspan(n);
      continue;
    }
    if (ec != asio::error::would_block && ec != asio::error::try_again && ec != asio::error::interrupted) co_return ec;
    if (!timer) timer.emplace(co_await asio::this_coro::executor, deadline);
    if (timer->expiry() <= Clock::now()) co_return error_code(ETIMEDOUT, boost::system::system_category());
    auto [order, wait_error, timer_error] =
        co_await asio::experimental::make_parallel_group(socket.async_wait(tcp::socket::wait_write, asio::deferred),
                                                         timer->async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_error;
    if (order[0] == 1) co_return error_code(ETIMEDOUT, boost::system::system_category());
    if (wait_error && wait_error != asio::error::operation_aborted) co_return wait_error;
  }
  co_return error_code{};
}

}  // namespace vorlix_lib::local_sync
