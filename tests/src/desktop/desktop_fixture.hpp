#pragma once
// The program on the headless desktop: one 1920x1080 monitor with the pointer on it.
#include <gtest/gtest.h>

#include <memory>

#include "src/config/app_context.hpp"
#include "src/desktop/prefs.hpp"
#include "src/desktop/tray.hpp"
#include "src/lib/run.hpp"
#include "tests/support/running_app.hpp"

namespace desktop_test {

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override { test_support::isolate_user_folders(); }

  void start(std::vector<std::string> args = {"/usr/bin/vorlix"}) {
    auto builder = vorlix_lib::make_builder();
    builder.args(std::move(args));
    app_ = std::make_unique<test_support::RunningApp>(std::move(builder), vorlix_lib::build_app_context());
    ASSERT_TRUE(app_->running()) << app_->build_error();
    desktop().set_monitors({shell::Monitor{"one", {0, 0}, 1920, 1080, 1.0}});
    desktop().set_pointer({100, 100});
  }

  // Runs `task` on the main thread with the application handle.
  template <class F>
  auto on_main(F task) {
    return desktop().on_main([this, task = std::move(task)] { return task(app_->app()); }).get();
  }

  // The desktop start-up builds the program's tray; before it runs, tests build it here.
  void ensure_tray() {
    if (desktop().trays().contains("vorlix-tray")) return;
    auto built = on_main([](const shell::AppHandle& app) { return vorlix_lib::desktop::build_tray(app); });
    ASSERT_TRUE(built) << built.error();
  }

  void set_close_to_tray(bool on) {
    on_main([on](const shell::AppHandle& app) {
      auto* state = app.state<vorlix_lib::desktop::DesktopPrefsState>();
      std::lock_guard lock(state->mutex);
      state->prefs.closeToTray = on;
    });
  }

  shell::headless::HeadlessBackend& desktop() { return app_->desktop(); }
  std::unique_ptr<test_support::RunningApp> app_;
};

}  // namespace desktop_test
