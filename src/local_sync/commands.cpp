#include "src/local_sync/commands.hpp"

#include "shell/core/app.hpp"
#include "shell/core/args.hpp"
#include "shell/core/runtime.hpp"
#include "src/local_sync/client.hpp"
#include "src/local_sync/control.hpp"
#include "src/local_sync/exchange.hpp"
#include "src/local_sync/lan.hpp"

namespace vorlix_lib::local_sync {
namespace {

// Moves the call into a coroutine on a strand of its own; waits there hold no thread.
template <class Body>
void spawn_call(shell::Invoke& call, Body body) {
  auto& io = call.app().runtime().context();
  asio::co_spawn(
      asio::make_strand(io),
      [call = std::move(call), body = std::move(body)]() mutable -> asio::awaitable<void> { co_await body(call); },
      asio::detached);
}

template <class T>
void answer_void(shell::Invoke& call, const shell::Result<T>& done) {
  done ? call.resolve_null() : call.reject(done.error());
}

}  // namespace

void invoke_start_local_sync_server(shell::Invoke& call) {
  auto session_id = call.args().text("sessionId");  // required, but the host works alike for every value
  if (rejected(call, session_id)) return;
  spawn_call(call, [](shell::Invoke& c) -> asio::awaitable<void> {
    auto info = co_await start_local_sync_server(c.app());
    info ? c.resolve_json(info->to_json()) : c.reject(info.error());
  });
}

void invoke_stop_local_sync_server(shell::Invoke& call) {
  spawn_call(call, [](shell::Invoke& c) -> asio::awaitable<void> {
    answer_void(c, co_await stop_local_sync_server(c.app()));
  });
}

namespace {

// Arguments up to this size are read on the thread the call arrives on; a longer text (bytes as numbers) is read
// off it. Raw byte arrays beside the text move and cost nothing to read.
constexpr std::size_t kReadWhereCalled = 64 * 1024;

void reply_now_or_later(shell::Invoke& call) {
  auto reply = call.args().bytes("replyFrame");
  if (rejected(call, reply)) return;
  // Most replies find the lock free: the frame is handed over (and a small one written) where the page answered,
  // with no task of its own.
  if (auto done = try_local_sync_host_reply(call.app(), *reply)) return answer_void(call, *done);
  spawn_call(call, [reply = std::move(*reply)](shell::Invoke& c) mutable -> asio::awaitable<void> {
    answer_void(c, co_await local_sync_host_reply(c.app(), std::move(reply)));
  });
}

}  // namespace

void invoke_local_sync_host_reply(shell::Invoke& call) {
  if (call.body().is_bytes || call.body().json.size() <= kReadWhereCalled) return reply_now_or_later(call);
  call.app().runtime().spawn([call = std::move(call)]() mutable { reply_now_or_later(call); });
}

void invoke_local_sync_host_fail(shell::Invoke& call) {
  auto reason = call.args().text("reason");
  if (rejected(call, reason)) return;
  spawn_call(call, [reason = std::move(*reason)](shell::Invoke& c) mutable -> asio::awaitable<void> {
    auto n = co_await local_sync_host_fail(c.app(), std::move(reason));
    n ? c.resolve(std::uint64_t{*n}) : c.reject(n.error());
  });
}

void invoke_local_sync_send_frame(shell::Invoke& call) {
  auto target = call.args().text("target");
  if (rejected(call, target)) return;
  auto frame = call.args().bytes("frame");
  if (rejected(call, frame)) return;
  spawn_call(
      call,
      [target = std::move(*target), frame = std::move(*frame)](shell::Invoke& c) mutable -> asio::awaitable<void> {
        auto reply = co_await local_sync_send_frame(c.app(), std::move(target), std::move(frame));
        reply ? c.resolve_bytes(std::move(*reply)) : c.reject(reply.error());
      });
}

void invoke_local_sync_close_client(shell::Invoke& call) {
  spawn_call(call, [](shell::Invoke& c) -> asio::awaitable<void> {
    co_await local_sync_close_client(c.app());
    c.resolve_null();
  });
}

void invoke_get_local_lan_ips(shell::Invoke& call) { call.resolve_json(lan_ips_json(collect_lan_ips())); }

}  // namespace vorlix_lib::local_sync
