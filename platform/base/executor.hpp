#pragma once
// Threads that another layer owns, lent to code below it: platform code runs work there without a pool of its own.
#include <functional>

namespace platform {

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs task later on one of the executor's threads. A task may never run (the owner stopped): nothing may wait
  // for it without doing its work itself.
  virtual void post(std::move_only_function<void()> task) = 0;
  // How many threads run the tasks; 0 when none will.
  virtual unsigned concurrency() const = 0;
};

}  // namespace platform
