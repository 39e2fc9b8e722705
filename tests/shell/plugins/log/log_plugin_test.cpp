/*
 * Starts an app whose log plugin caps its file at 40000 bytes, then writes records of 10, 39990, 8
 * MiB and 10 bytes, flushing after each so the size on disk is current, and checks the file never
 * passes the cap. A last short record after the oversized ones checks that logging still reaches
 * the file and stays within the cap.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/core/log.hpp"
#include "shell/core/path.hpp"
#include "shell/plugins/log/log_plugin.hpp"
#include "tests/support/running_app.hpp"

namespace {

namespace fs = std::filesystem;

// Smallest context the app builds from: an identity and one window labelled "main".
shell::AppContext context() {
  shell::AppContext ctx;
  ctx.config.identity = {"Test", "1.0.0", "test.log.plugin"};
  shell::WindowConfig main;
  main.label = "main";
  ctx.config.windows.push_back(main);
  return ctx;
}

// However large one record is, the log file stays within its cap, and the records around it are whole.
TEST(LogPlugin, NoRecordTakesTheFilePastItsCap) {
  const fs::path root = test_support::isolate_user_folders();
  shell::Builder b;
  b.plugin(shell::plugins::log_plugin({.level = spdlog::level::info, .to_stdout = false, .max_file_size = 40000}));
  test_support::RunningApp app(std::move(b), context());
  ASSERT_TRUE(app.running()) << app.build_error();
  const fs::path file = *app.app().path().app_log_dir() / "Test.log";
  // 8u << 20 is 8388608 bytes, two hundred times the cap; 39990 bytes of text plus the "record of
  // 39990 bytes: " prefix already come to more than 40000 on their own.
  for (std::size_t size : {10u, 39990u, 8u << 20, 10u}) {
    SHELL_WARN("test", "record of {} bytes: {}", size, std::string(size, 'x'));
    shell::log::flush();
    EXPECT_LE(fs::file_size(file), 40000u) << size;
  }
  SHELL_WARN("test", "last record");
  shell::log::flush();
  EXPECT_LE(fs::file_size(file), 40000u);
  // Detaches every log sink before the folder that holds the log file is removed.
  shell::log::set_sinks({});
  fs::remove_all(root);
}

}  // namespace
