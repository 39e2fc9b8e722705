#include "shell/core/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <thread>
#include <vector>

#include "shell/core/log.hpp"

namespace shell {

namespace asio = boost::asio;

namespace {

// A task that throws is logged and dropped; the worker goes on with the next one.
void run_guarded(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      SHELL_ERROR("shell", "a runtime task failed: {}", e.what());
    } catch (...) {
      SHELL_ERROR("shell", "a runtime task failed with an unknown exception");
    }
  }
}

}  // namespace

// The context's shutdown, which destroys the tasks that never ran, is protected in asio.
struct Context : asio::io_context {
  using asio::io_context::io_context;
  using asio::io_context::shutdown;
};

// Two contexts. With several threads on one context, every completion that the thread waiting in epoll takes
// out wakes an idle thread to wait in its place, and that one the next: a small socket exchange woke all the
// workers. The I/O context has one thread and tells asio so; the tasks' context has no reactor, so a task wakes
// one worker and nothing else.
struct Runtime::Impl {
  Context io{1};
  Context tasks;
  asio::executor_work_guard<asio::io_context::executor_type> io_work{io.get_executor()};
  asio::executor_work_guard<asio::io_context::executor_type> task_work{tasks.get_executor()};
  std::vector<std::thread> threads;
};

Runtime::Runtime(unsigned workers) : impl_(std::make_unique<Impl>()) {
  if (workers == 0) workers = kDefaultWorkers;
  impl_->threads.emplace_back([this] { run_guarded(impl_->io); });
  for (unsigned i = 0; i < workers; ++i) impl_->threads.emplace_back([this] { run_guarded(impl_->tasks); });
}

Runtime::~Runtime() { stop(); }

asio::io_context& Runtime::context() { return impl_->io; }

void Runtime::spawn(std::move_only_function<void()> task) { asio::post(impl_->tasks, std::move(task)); }

void Runtime::stop() {
  if (impl_->threads.empty()) return;
  impl_->io_work.reset();
  impl_->task_work.reset();
  impl_->io.stop();
  impl_->tasks.stop();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  impl_->threads.clear();
  // Tasks and handlers that never ran go now: one that holds its owner would otherwise keep it, and everything
  // it owns, alive.
  impl_->io.shutdown();
  impl_->tasks.shutdown();
}

}  // namespace shell
