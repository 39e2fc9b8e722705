#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "shell/core/runtime.hpp"

namespace {

using namespace std::chrono_literals;

// A task that throws is dropped; the worker that ran it takes the next task.
TEST(Runtime, TasksThatThrowAreDroppedAndTheWorkersGoOn) {
  shell::Runtime runtime(1);
  std::promise<void> task_after;
  runtime.spawn([] { throw std::runtime_error("task fault"); });
  runtime.spawn([] { throw 42; });
  runtime.spawn([&] { task_after.set_value(); });
  EXPECT_EQ(task_after.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
