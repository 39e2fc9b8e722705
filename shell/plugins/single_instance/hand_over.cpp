/*
 * Decides between starts of one program using two flock'd files and a Unix-domain socket in a
 * folder private to this user, with places() naming all three. decide() takes the decision lock
 * first, then tries the alive lock without waiting. If another process holds the alive lock,
 * send_to_running connects to the socket, and hand_over sends {"args", "cwd"} as JSON, shuts its
 * write side and waits up to five seconds for exactly kTaken. If the alive lock is free, the
 * BecomeFirst callback runs while the decision lock is still held and receives the alive
 * descriptor to keep.
 */
#include "shell/plugins/single_instance/hand_over.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/files/files.hpp"

namespace shell::plugins::single_instance {
namespace {

using platform::fail;
using platform::files::os_error_text;

// How long a later start waits for the running instance to take its arguments.
constexpr int kAnswerPatienceMs = 5000;

// lstat does not follow a symbolic link, so a link counts as not a directory. The folder must
// belong to the effective user and have no group or other permission bits: 0700 passes, while 0750
// fails because 0750 & 077 is 050.
bool owned_private(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// XDG_RUNTIME_DIR is used only when it is absolute and passes owned_private. Otherwise the folder
// is /tmp/<identifier>-<euid>, e.g. /tmp/<identifier>-1000 for uid 1000. An existing entry is
// accepted by mkdir's EEXIST but must still pass owned_private, so another user's folder or a
// planted link is refused.
Result<std::filesystem::path> private_folder(const std::string& identifier) {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/' && owned_private(run))
    return std::filesystem::path(run);
  std::filesystem::path own = "/tmp/" + identifier + "-" + std::to_string(::geteuid());
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  if (!owned_private(own)) return fail(own.string() + " is not a private folder of this user");
  return own;
}

// Creates the file with mode 0600 if it is missing; only flock is used on it, never its contents.
// O_CLOEXEC keeps the descriptor, and so the lock, out of programs this process later executes.
int open_lock(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); }

std::string message_text(const std::vector<std::string>& args, std::string cwd) {
  nlohmann::json m;
  m["args"] = args;
  m["cwd"] = std::move(cwd);
  // Compact single-line output; the replace handler substitutes invalid UTF-8 in an argument
  // instead of throwing.
  return m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Sends this start's arguments and waits for the running instance to say it has them.
Result<void> hand_over(int fd, const std::vector<std::string>& args) {
  // The peer's credentials are checked before any argument leaves this process.
  if (!same_user(fd)) return fail("the running instance belongs to another user");
  std::error_code ec;
  // If the working folder cannot be read, ec is set, the path is empty and cwd is sent as an empty
  // text.
  const std::string text = message_text(args, std::filesystem::current_path(ec).string());
  std::size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process; a zero-byte send is reported as EPIPE too.
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(os_error_text(n < 0 ? errno : EPIPE));
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // After the write side is shut down, the receiver sees end of file, which is what makes it parse
  // the message.
  std::string answer;
  char buffer[16];
  // The deadline is fixed once, and each poll waits only for what remains, so retries after EINTR
  // never stretch the total beyond five seconds.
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
    if (n < 0) return fail(os_error_text(errno));
    // End of file ends the wait; the comparison below decides whether what came is the answer.
    if (n == 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    // Once more bytes than kTaken's two have arrived, the answer can no longer match, so reading
    // stops. For example, "ok!" has size 3 and fails the comparison.
    if (answer.size() > kTaken.size()) break;
  }
  // An empty answer from a peer that closed without writing, or a partial "o", fails as well.
  if (answer != kTaken) return fail("it closed the connection without taking them");
  return {};
}

// places() has already refused paths too long for sun_path, so strncpy does not cut this one
// short; the descriptor is closed on every path after it is created.
Result<void> send_to_running(const std::filesystem::path& socket_path, const std::vector<std::string>& args) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(os_error_text(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  Result<void> result;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) result = fail(os_error_text(errno));
  else result = hand_over(fd, args);
  ::close(fd);
  return result;
}

}  // namespace

// All three names derive from the identifier: <identifier>.sock, .lock and .alive. The socket path
// must be shorter than sun_path to leave room for its terminating NUL.
Result<Places> places(const std::string& identifier) {
  auto folder = private_folder(identifier);
  if (!folder) return fail(folder.error());
  Places p{*folder / (identifier + ".sock"), *folder / (identifier + ".lock"), *folder / (identifier + ".alive")};
  if (p.socket.native().size() >= sizeof(sockaddr_un{}.sun_path)) return fail("socket path too long");
  return p;
}

// SO_PEERCRED gives the connected peer's credentials; if getsockopt fails, the peer counts as
// another user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

Result<bool> decide(const Places& places, const std::vector<std::string>& args, const BecomeFirst& first) {
  // Starts that race each other decide one after the other; the running instance holds the alive lock for as
  // long as it lives, so a start never mistakes a busy instance for a gone one.
  const int decide = open_lock(places.decide);
  if (decide < 0) return fail(os_error_text(errno));
  // Blocks until this start holds the decision lock, and retries only when a signal interrupts the
  // wait.
  while (::flock(decide, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Closing the decision descriptor releases the lock, so each return goes through done and the
  // next waiting start can proceed.
  auto done = [decide](auto result) {
    ::close(decide);
    return result;
  };
  const int alive = open_lock(places.alive);
  if (alive < 0) return done(Result<bool>(fail(os_error_text(errno))));
  // LOCK_NB fails at once while a running instance holds the alive lock; the start then hands
  // over, and true tells the caller to end.
  if (::flock(alive, LOCK_EX | LOCK_NB) != 0) {
    ::close(alive);
    if (auto sent = send_to_running(places.socket, args); !sent)
      return done(
          Result<bool>(fail("another instance is running but did not take this start's arguments: " + sent.error())));
    return done(Result<bool>(true));
  }
  // Closing the alive descriptor releases the lock straight away, so a start that only looked
  // leaves no trace.
  if (!first) {
    ::close(alive);
    return done(Result<bool>(false));
  }
  // On success the descriptor stays open with `first`, which keeps the alive lock for the
  // instance's lifetime; on failure it is closed here so the lock is not left held.
  if (auto became = first(alive); !became) {
    ::close(alive);
    return done(Result<bool>(fail(became.error())));
  }
  return done(Result<bool>(false));
}

}  // namespace shell::plugins::single_instance
