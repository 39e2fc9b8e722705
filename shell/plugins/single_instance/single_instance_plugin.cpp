/*
 * Keeps one instance per user inside the running program. prepare() takes a decision lock, tests
 * an alive lock and either hands this start's arguments to the holder and asks for exit code 0, or
 * keeps the alive lock and listens on a Unix-domain socket. Each accepted connection from the same
 * user is read to end of file within three seconds and a 16 MiB cap, parsed into a HandOver,
 * queued and answered with kTaken. Queued hand-overs reach the callback through drain, but only
 * once on_ready has set ready_; enqueue and drain share waiting_ and ready_ under mutex_.
 */
#include "shell/plugins/single_instance/single_instance_plugin.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>

#include "platform/files/files.hpp"
#include "shell/core/log.hpp"
#include "shell/core/runtime.hpp"

namespace shell::plugins {
namespace {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;
using namespace std::chrono_literals;

// Log target for every warning this plugin writes.
constexpr std::string_view kTarget = "shell";
// 16 << 20 is 16,777,216 bytes (16 MiB); a connection's text beyond that is dropped.
constexpr std::size_t kMaxMessage = 16 << 20;
// The running instance's answer once it holds a start's arguments.
constexpr std::string_view kTaken = "ok";
// A local client that sends no complete message in this time is dropped.
constexpr auto kReceivePatience = 3s;
// How long a later start waits for the running instance to take its arguments.
constexpr int kAnswerPatienceMs = 5000;
// A failed accept waits 50 ms, then doubles each time up to 2 s: 50, 100, 200, 400, 800, 1600,
// 2000, 2000 and so on. A successful accept resets the wait.
constexpr auto kFirstAcceptBackoff = 50ms;
constexpr auto kLastAcceptBackoff = 2s;

// A folder only this user can enter: the session's runtime folder, or one of our own under /tmp.
Result<std::filesystem::path> private_folder(const std::string& identifier) {
  // Requires a real directory (lstat, not following links), owned by the effective user, with no
  // group or other permission bits.
  auto owned_private = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
  };
  // The runtime folder is used only when absolute and private; otherwise /tmp/<identifier>-<euid>
  // is created, or reused only if it already passes the same test.
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/' && owned_private(run))
    return std::filesystem::path(run);
  std::filesystem::path own = fmt::format("/tmp/{}-{}", identifier, ::geteuid());
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return fail(platform::files::os_error_text(errno));
  if (!owned_private(own)) return fail(fmt::format("{} is not a private folder of this user", own.string()));
  return own;
}

// Compact JSON; invalid UTF-8 in an argument is replaced instead of throwing.
std::string message_text(const std::vector<std::string>& args, std::string cwd) {
  Json m;
  m["args"] = args;
  m["cwd"] = std::move(cwd);
  return m.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Fails closed: if the peer's credentials cannot be read, the peer counts as another user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Only flock is used on the file; O_CLOEXEC keeps the lock out of executed child programs.
int open_lock(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// {"args": [texts], "cwd": text}; anything else is refused with the reason.
Result<HandOver> read_hand_over(std::string_view text) {
  // With exceptions off, malformed JSON yields a discarded value instead of throwing.
  auto m = Json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return fail("not a JSON object");
  auto args = m.find("args");
  if (args == m.end() || !args->is_array()) return fail("\"args\" is not a list");
  auto cwd = m.find("cwd");
  if (cwd == m.end() || !cwd->is_string()) return fail("\"cwd\" is not a text");
  HandOver out;
  // A single non-text element refuses the whole message; keys other than "args" and "cwd" are
  // ignored.
  for (const auto& a : *args) {
    if (!a.is_string()) return fail("\"args\" holds something other than text");
    out.args.push_back(a.get<std::string>());
  }
  out.cwd = cwd->get<std::string>();
  return out;
}

// Sends this start's arguments and waits for the running instance to say it has them.
Result<void> hand_over(int fd, const std::vector<std::string>& args) {
  // The peer's user is checked before sending.
  if (!same_user(fd)) return fail("the running instance belongs to another user");
  std::error_code ec;
  // If the working folder cannot be read, cwd goes out as an empty text.
  const std::string text = message_text(args, std::filesystem::current_path(ec).string());
  std::size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL reports a closed peer as EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(platform::files::os_error_text(n < 0 ? errno : EPIPE));
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[16];
  // The fixed deadline keeps EINTR retries within five seconds in total.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerPatienceMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("it gave no answer in time");
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return fail("it gave no answer in time");
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(platform::files::os_error_text(errno));
    if (n == 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    // More than two bytes can no longer equal kTaken, so reading stops.
    if (answer.size() > kTaken.size()) break;
  }
  // No answer, a partial answer or a different one all mean the arguments were not taken.
  if (answer != kTaken) return fail("it closed the connection without taking them");
  return {};
}

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  // Closing the descriptor releases the alive lock held since prepare.
  ~SingleInstancePlugin() override {
    if (alive_ >= 0) ::close(alive_);
  }
  std::string_view name() const override { return "single-instance"; }

  // Decided before the desktop connects: a later start hands over and ends without starting the web engine.
  Result<std::optional<int>> prepare(const AppHandle& app) override {
    // A result of 0 is the exit code for a later start that handed over; nullopt lets this start
    // go on as the running instance.
    const std::string& id = app.config().identity.identifier;
    auto folder = private_folder(id);
    if (!folder) return fail(folder.error());
    const auto socket_path = *folder / (id + ".sock");
    if (socket_path.native().size() >= sizeof(sockaddr_un{}.sun_path)) return fail("socket path too long");

    // Starts that race each other decide one after the other; the running instance holds the second lock for
    // as long as it lives, so a start never mistakes a busy instance for a gone one.
    const int decide = open_lock(*folder / (id + ".lock"));
    if (decide < 0) return fail(platform::files::os_error_text(errno));
    while (::flock(decide, LOCK_EX) != 0 && errno == EINTR) {
    }
    auto done = [decide](auto result) {
      ::close(decide);
      return result;
    };
    const int alive = open_lock(*folder / (id + ".alive"));
    if (alive < 0) return done(fail(platform::files::os_error_text(errno)));
    // Another process holds the alive lock, so its socket should be listening; the arguments go
    // there.
    if (::flock(alive, LOCK_EX | LOCK_NB) != 0) {
      ::close(alive);
      auto sent = send_to_running(socket_path, app.args());
      if (!sent)
        return done(fail("another instance is running but did not take this start's arguments: " + sent.error()));
      return done(Result<std::optional<int>>(0));
    }
    // Kept open until destruction, so the alive lock lasts as long as the plugin.
    alive_ = alive;
    ::unlink(socket_path.c_str());  // a socket left behind by an instance that is gone
    try {
      // The socket is bound before done() releases the decision lock, so the next start to win
      // that lock finds it listening. A bind failure is reported, and the alive lock stays with
      // alive_.
      acceptor_ = std::make_unique<local::acceptor>(app.runtime().context(), local::endpoint(socket_path.native()));
    } catch (const boost::system::system_error& e) {
      return done(fail(e.what()));
    }
    ::chmod(socket_path.c_str(), 0600);
    // A copy of the handle, used by the accept and read handlers and by drain after prepare has
    // returned.
    app_ = std::make_unique<AppHandle>(app);
    backoff_ = std::make_unique<asio::steady_timer>(app.runtime().context());
    // Arms the first accept, which runs on the runtime's context.
    accept();
    return done(Result<std::optional<int>>(std::nullopt));
  }

  // Hand-overs that came while the instance was still starting run now, in the order they came.
  void on_ready(const AppHandle&) override {
    {
      // Set under the lock, so a concurrent enqueue either sees ready_ and posts a drain or leaves
      // its message for the drain below.
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    drain();
  }

 private:
  // Connects to the running instance and hands over; the descriptor is closed whether connecting
  // or handing over fails or succeeds.
  static Result<void> send_to_running(const std::filesystem::path& socket_path, const std::vector<std::string>& args) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(platform::files::os_error_text(errno));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    Result<void> result;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      result = fail(platform::files::os_error_text(errno));
    else
      result = hand_over(fd, args);
    ::close(fd);
    return result;
  }

  void accept() {
    // operation_aborted means the acceptor was cancelled or closed, so accepting stops without
    // re-arming.
    acceptor_->async_accept([this](boost::system::error_code ec, local::socket peer) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors, most likely: try again later instead of spinning.
        SHELL_WARN(kTarget, "accepting a second start failed: {}", ec.message());
        // The current delay is used for this wait, and the next one doubles it, capped at
        // kLastAcceptBackoff.
        backoff_->expires_after(delay_);
        delay_ = std::min<std::chrono::milliseconds>(delay_ * 2, kLastAcceptBackoff);
        backoff_->async_wait([this](boost::system::error_code wait) {
          // Accepting resumes after the wait unless the timer was cancelled.
          if (wait != asio::error::operation_aborted) accept();
        });
        return;
      }
      delay_ = kFirstAcceptBackoff;
      receive(std::move(peer));
      // Re-armed at once, so another start can connect while this one is still being read.
      accept();
    });
  }

  // Each pending handler holds a shared_ptr to its Connection. When the last one finishes, the
  // socket, timer and buffer are destroyed together and the socket closes.
  struct Connection {
    explicit Connection(local::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
    local::socket socket;
    asio::steady_timer timer;
    std::string text;
    char buffer[4096];
  };

  void receive(local::socket peer) {
    // A peer of another user is never read; the socket closes as peer goes out of scope.
    if (!same_user(peer.native_handle())) {
      SHELL_WARN(kTarget, "ignored a second start of another user");
      return;
    }
    auto c = std::make_shared<Connection>(std::move(peer));
    c->timer.expires_after(kReceivePatience);
    // On timeout the socket is closed, so the pending read completes with an error and the message
    // is dropped without a reply.
    c->timer.async_wait([c](boost::system::error_code ec) {
      if (ec == asio::error::operation_aborted) return;
      SHELL_WARN(kTarget, "dropped a second start that sent nothing complete in time");
      boost::system::error_code ignored;
      c->socket.close(ignored);
    });
    read_more(std::move(c));
  }

  void read_more(std::shared_ptr<Connection> c) {
    c->socket.async_read_some(asio::buffer(c->buffer), [this, c](boost::system::error_code ec, std::size_t n) {
      // Bytes are appended before ec is examined.
      c->text.append(c->buffer, n);
      // Cancelling the timer releases its hold on c, so the connection closes without a reply and
      // the sender's hand-over fails.
      if (c->text.size() > kMaxMessage) {
        c->timer.cancel();
        SHELL_WARN(kTarget, "dropped a second start whose message is too long");
        return;
      }
      // Reading continues until the sender's shutdown of its write side arrives as end of file.
      if (!ec) return read_more(c);
      c->timer.cancel();
      // Any error other than end of file, including the timer's close, drops the connection
      // without a reply.
      if (ec != asio::error::eof) return;
      auto message = read_hand_over(c->text);
      if (!message) {
        SHELL_WARN(kTarget, "dropped a malformed hand-over of a second start: {}", message.error());
        return;
      }
      // Queued before the reply, so kTaken is sent only once the arguments are held.
      enqueue(std::move(*message));
      // Capturing c keeps the connection alive until the write completes; a write error is
      // ignored.
      asio::async_write(c->socket, asio::buffer(kTaken.data(), kTaken.size()),
                        [c](boost::system::error_code, std::size_t) {});
    });
  }

  void enqueue(HandOver message) {
    bool ready = false;
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(message));
      ready = ready_;
    }
    // While not ready, the message waits in waiting_ for the drain in on_ready.
    if (ready) app_->post_to_main([this] { drain(); });
  }

  // Main thread only.
  void drain() {
    // The lock is held only while popping, so the callback runs without mutex_ and enqueue can add
    // messages meanwhile. Messages are handled first in, first out, and without a callback they
    // are discarded.
    for (;;) {
      HandOver next;
      {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) return;
        next = std::move(waiting_.front());
        waiting_.pop_front();
      }
      if (callback_) callback_(*app_, std::move(next.args), std::move(next.cwd));
    }
  }

  SecondInstanceCallback callback_;
  std::unique_ptr<AppHandle> app_;
  std::unique_ptr<local::acceptor> acceptor_;
  std::unique_ptr<asio::steady_timer> backoff_;
  std::chrono::milliseconds delay_ = kFirstAcceptBackoff;
  // -1 until prepare makes this the running instance.
  int alive_ = -1;
  std::mutex mutex_;
  std::deque<HandOver> waiting_;
  bool ready_ = false;
};

}  // namespace

// The callback may be empty, in which case drain discards every hand-over.
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback) {
  return std::make_unique<SingleInstancePlugin>(std::move(callback));
}

}  // namespace shell::plugins
