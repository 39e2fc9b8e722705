#pragma once
// Where the per-user start-up entry lives. Each operation answers success or the system's error text.
#include "shell/core/result.hpp"

namespace shell::plugins {

class AutostartStore {
 public:
  virtual ~AutostartStore() = default;
  // Creates the entry, or overwrites one that exists, and marks it as approved for start-up.
  virtual Result<void> enable() = 0;
  // Removes the entry; removing one that does not exist fails.
  virtual Result<void> disable() = 0;
  // True when the entry exists and is not marked as disabled for start-up.
  virtual Result<bool> is_enabled() = 0;
};

}  // namespace shell::plugins
