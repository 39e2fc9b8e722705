#pragma once
// The async runtime: an io_context run by a small pool of workers.
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace shell {

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0);  // 0: one per core, at least two
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context();
  // Tasks may be move-only (a whole page call moves into its task).
  void spawn(std::move_only_function<void()> task);
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
