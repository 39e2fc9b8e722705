/*
 * A loopback HTTP server on its own thread answers one connection at a time: GET serves the pages
 * set with page(), and POST to /report/<name> stores the body and wakes report() callers waiting
 * on the condition variable. The mutex guards the page and report maps and the stop flag, shared
 * by the test thread and the server thread. Program spawns a child with stdin from /dev/null and
 * stdout and stderr written to files, and polls waitpid for its end. The screen helpers initialise
 * GDK lazily on first use.
 */
#include "tests/e2e/harness.hpp"
#include <gdk/gdk.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace e2e {

PageServer::PageServer(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a failed bind or listen no thread is started and fd_ stays -1, so listening() reports false
  // and the destructor skips shutdown and close.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // The thread captures this, so the destructor must join it before any member goes away.
  thread_ = std::thread([this] { serve(); });
}

PageServer::~PageServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // shutdown wakes a poll still waiting on the socket; at the latest the 100 ms poll timeout lets
  // serve see stopping_. Joining before close keeps serve from polling a closed descriptor.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void PageServer::page(std::string path, std::string html) {
  std::lock_guard lock(mutex_);
  pages_[std::move(path)] = std::move(html);
}

std::optional<std::string> PageServer::report(const std::string& name, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wake-ups, and a report posted before this call is found
  // at once. A later post to the same name overwrites the body.
  if (!changed_.wait_for(lock, timeout, [&] { return reports_.contains(name); })) return std::nullopt;
  return reports_[name];
}

void PageServer::serve() {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    // A poll error ends the thread; a time-out just goes round to check stopping_ again.
    if (::poll(&p, 1, 100) < 0) return;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (!(p.revents & POLLIN)) continue;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Clients are handled inline, so a silent client holds up all others for up to the 5 s receive
    // timeout.
    handle(client);
    ::close(client);
  }
}

void PageServer::handle(int client) {
  timeval tv{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string data;
  std::array<char, 65536> buf{};
  std::size_t header_end = std::string::npos;
  std::size_t length = 0;
  for (;;) {
    const ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
    if (n <= 0) return;
    data.append(buf.data(), static_cast<std::size_t>(n));
    // The header end is looked for only once. Content-Length is matched case-insensitively in a
    // lowered copy of the headers. For "Content-Length: 12", at + 15 points at " 12", and stoul
    // skips the space to give 12.
    if (header_end == std::string::npos && (header_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::string lower = data.substr(0, header_end);
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (auto at = lower.find("content-length:"); at != std::string::npos) length = std::stoul(lower.substr(at + 15));
    }
    // Without Content-Length the length stays 0, so a GET is complete at its blank line. A peer
    // that closes early or stays silent gets no reply.
    if (header_end != std::string::npos && data.size() >= header_end + 4 + length) break;
  }
  // The request line gives method and path; a query string stays part of the path, so "/?x" does
  // not match "/".
  std::istringstream line(data.substr(0, data.find("\r\n")));
  std::string method, path;
  line >> method >> path;
  std::string status = "404 Not Found", body = "not found", type = "text/plain";
  {
    std::lock_guard lock(mutex_);
    if (method == "GET" && pages_.contains(path)) {
      status = "200 OK";
      body = pages_[path];
      type = "text/html; charset=utf-8";
    } else if (method == "POST" && path.starts_with("/report/")) {
      // substr(8) drops the 8 characters of "/report/": "/report/events" stores under "events".
      // The body is exactly `length` bytes after the header.
      reports_[path.substr(8)] = data.substr(header_end + 4, length);
      changed_.notify_all();
      status = "200 OK";
      body = "ok";
    }
  }
  // Connection: close means each request uses its own connection. no-store keeps the program from
  // serving a page from its cache.
  const std::string response =
      "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
      "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
}

Program::Program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::filesystem::path& dir, const std::string& tag)
    : out_(dir / (tag + ".out")), err_(dir / (tag + ".err")) {
  std::vector<std::string> argv_text{exe.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // argv and envp point into argv_text and env_text, which stay alive until posix_spawn has run.
  // The environment is copied because data() must return a writable char*.
  std::vector<std::string> env_text = env;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Output files are truncated on each start and readable only by the owner.
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // On a failed spawn pid_ is -1: wait returns -3, running is false, and stop does nothing.
  if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() { stop(); }

int Program::wait(std::chrono::milliseconds timeout) {
  // The status is kept because a child already reaped cannot be waited for again.
  if (status_) return *status_;
  if (pid_ < 0) return -3;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    // With WNOHANG the loop checks every 10 ms until the deadline. A zero timeout checks once. A
    // time-out returns -2 and leaves the child running.
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      return *status_;
    }
    if (std::chrono::steady_clock::now() > until) return -2;
    ::usleep(10000);
  }
}

// The zero-timeout wait also reaps the child once it has exited.
bool Program::running() { return pid_ >= 0 && wait(std::chrono::milliseconds(0)) == -2; }

// SIGTERM first, with up to 3 s to exit, then SIGKILL and up to 3 s more. The destructor runs
// this, so no child outlives its Program.
void Program::stop() {
  if (running()) {
    ::kill(pid_, SIGTERM);
    if (wait(std::chrono::seconds(3)) == -2) {
      ::kill(pid_, SIGKILL);
      wait(std::chrono::seconds(3));
    }
  }
}

std::string Program::out() const { return read_text(out_); }
std::string Program::err() const { return read_text(err_); }

// The whole stdout file is reread every 20 ms; stderr is never searched.
bool Program::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (out().find(text) != std::string::npos) return true;
    ::usleep(20000);
  }
  return false;
}

std::string read_text(const std::filesystem::path& path) {
  // A file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string run(const std::string& command) {
  std::string out;
  // When popen fails the result is empty; the command's exit status is dropped by pclose.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

void screenshot(const std::filesystem::path& file) {
  // GDK is initialised once per process; without a display every call returns without writing a
  // file.
  static const bool ready = gdk_init_check(nullptr, nullptr);
  if (!ready) return;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (shot == nullptr) return;
  gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
}

std::optional<std::uint32_t> screen_colour(int x, int y) {
  static const bool ready = gdk_init_check(nullptr, nullptr);
  if (!ready) return std::nullopt;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (shot == nullptr) return std::nullopt;
  const guchar* p = gdk_pixbuf_read_pixels(shot);
  // The 1×1 pixbuf's first three bytes are red, green and blue: 0x12, 0x34, 0x56 give 0x123456.
  const std::uint32_t colour = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  g_object_unref(shot);
  return colour;
}

}  // namespace e2e
