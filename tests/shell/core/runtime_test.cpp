#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "shell/core/runtime.hpp"

namespace {

using namespace std::chrono_literals;

// A task that throws is dropped; the worker that ran it, and the blocking pool, take the next task.
TEST(Runtime, TasksThatThrowAreDroppedAndTheWorkersGoOn) {
  shell::Runtime runtime(1);
  std::promise<void> task_after;
  std::promise<void> blocking_after;
  runtime.spawn([] { throw std::runtime_error("task fault"); });
  runtime.spawn([] { throw 42; });
  runtime.spawn([&] { task_after.set_value(); });
  runtime.spawn_blocking([] { throw std::runtime_error("blocking fault"); });
  runtime.spawn_blocking([&] { blocking_after.set_value(); });
  EXPECT_EQ(task_after.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(blocking_after.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
