#pragma once
// The async runtime: an io_context for asynchronous I/O, run by one thread, and a small pool of workers for tasks.
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace shell {

class Runtime {
 public:
  // Page calls wait on files, the credential store and the network far more than they compute: a few threads
  // keep one slow call from holding up the others, and a desktop program has no use for one per core.
  static constexpr unsigned kDefaultWorkers = 4;

  explicit Runtime(unsigned workers = 0);  // 0: kDefaultWorkers
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Sockets, timers and coroutines. Its handlers never block: they run on the one thread that waits for the
  // kernel's readiness, so a completion wakes no other thread.
  boost::asio::io_context& context();
  // Tasks, which may block (files, the credential store), run on the workers. They may be move-only (a whole
  // page call moves into its task).
  void spawn(std::move_only_function<void()> task);
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
