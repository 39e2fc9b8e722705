/*
 * Serves fixed pages over HTTP/1.1 on the loopback address, with an acceptor thread that polls the
 * listening socket and starts one worker thread per connection. Each worker reads the request
 * head, records its path, waits while that path is held, then answers from the page map with a 200
 * or a 404 and closes the connection. The test thread and the workers share the page map and the
 * held and requested sets under one mutex, and the condition variable wakes waiting workers on
 * release_all. The destructor stops the acceptor, releases every hold and joins all threads before
 * closing the listener.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the web view tests: fixed pages by path, one connection per request,
// and paths whose answer waits until the test releases them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace shell_test {

class LoopbackServer {
 public:
  struct Page {
    std::string content_type;
    std::string body;
  };

  // On `port`, or on one the system picks.
  explicit LoopbackServer(int port = 0) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackServer() {
    // Holds are released before joining because a worker waiting on a held path would never finish
    // and its join would block; the acceptor is joined first as it alone grows workers_.
    stopping_ = true;
    release_all();
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  // The same server under two origins: 127.0.0.1 and localhost.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string other_origin_url(const std::string& path) const {
    return "http://localhost:" + std::to_string(port_) + path;
  }

  void add(const std::string& path, Page page) {
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(page);
  }
  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.insert(path);
  }
  void release_all() {
    std::lock_guard lock(mutex_);
    held_.clear();
    changed_.notify_all();
  }
  bool requested(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return requested_.count(path) != 0;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd poll_fd{listener_, POLLIN, 0};
      // The 50 ms poll timeout lets the loop notice stopping_ while no connection is pending.
      if (::poll(&poll_fd, 1, 50) <= 0) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      workers_.emplace_back([this, connection] { serve(connection); });
    }
  }

  void serve(int connection) {
    timeval patience{2, 0};  // a speculative connection that never asks must not keep the test from ending
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string request;
    char buffer[4096];
    // Reads until the blank line ending the headers, or until the peer closes or the receive
    // timeout makes recv fail.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    // The path is the text between the first two spaces: "GET /a HTTP/1.1" gives start 3, end 6
    // and path "/a"; with no space the path is empty and gets a 404.
    const auto start = request.find(' ');
    const auto end = start == std::string::npos ? start : request.find(' ', start + 1);
    std::string path = start == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
    Page page{"text/plain", "not found"};
    bool found = false;
    {
      std::unique_lock lock(mutex_);
      // Recorded before waiting, so requested() already sees a held request that is not answered
      // yet.
      requested_.insert(path);
      changed_.wait(lock, [&] { return held_.count(path) == 0; });
      auto it = pages_.find(path);
      if (it != pages_.end()) {
        page = it->second;
        found = true;
      }
    }
    std::string answer = std::string("HTTP/1.1 ") + (found ? "200 OK" : "404 Not Found") +
                         "\r\nContent-Type: " + page.content_type +
                         "\r\nContent-Length: " + std::to_string(page.body.size()) +
                         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page.body;
    std::size_t sent = 0;
    while (sent < answer.size()) {
      const ssize_t put = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) break;
      sent += static_cast<std::size_t>(put);
    }
    ::shutdown(connection, SHUT_WR);
    ::close(connection);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched by the acceptor only, joined after it
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Page> pages_;
  std::set<std::string> held_;
  std::set<std::string> requested_;
};

}  // namespace shell_test
