#pragma once
// The runtime lent to the platform libraries, which know nothing of shell: their work runs on its workers.
#include <functional>
#include <utility>

#include "platform/base/executor.hpp"
#include "shell/core/runtime.hpp"

namespace shell {

class RuntimeExecutor final : public platform::Executor {
 public:
  explicit RuntimeExecutor(Runtime& runtime) : runtime_(runtime) {}
  void post(std::move_only_function<void()> task) override { runtime_.spawn(std::move(task)); }
  unsigned concurrency() const override { return runtime_.workers(); }

 private:
  Runtime& runtime_;
};

}  // namespace shell
