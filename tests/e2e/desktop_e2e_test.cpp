// The real program under Xvfb: the start-up entry it writes starts it hidden, and a shortcut that another X client
// holds is refused while the old one is grabbed again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/e2e/harness.hpp"
#include "tests/support/desktop_exec.hpp"
#include "tests/support/e2e_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// A page that makes one call and posts its outcome under `report`.
std::string page_calling(const std::string& command, const std::string& args, const std::string& report) {
  return R"html(<!doctype html><meta charset="utf-8"><title>e2e</title><script>
window.addEventListener("load", async () => {
  const post = v => fetch("/report/)html" +
         report + R"html(", {method: "POST", body: JSON.stringify(v)});
  const S = window.__SHELL__;
  if (!S) return post({ok: false, e: "no bridge"});
  S.invoke(")html" +
         command + "\", " + args + R"html().then(v => post({ok: true, v}), e => post({ok: false, e}));
});
</script>)html";
}

class DesktopE2e : public test_support::E2eFixture {
 protected:
  DesktopE2e() : E2eFixture("vorlix-e2e-desktop", VORLIX_E2E_PORT) {}
  std::unique_ptr<e2e::Program> start(const fs::path& exe, const std::vector<std::string>& args,
                                      const std::string& tag) {
    return std::make_unique<e2e::Program>(exe, args, env(), root_, tag);
  }
  static bool visible_window() {
    return !e2e::run("xdotool search --onlyvisible --name '^Vorlix$' 2>/dev/null").empty();
  }
};

TEST_F(DesktopE2e, TheStartUpEntryStartsTheProgramHidden) {
  server_->page("/", page_calling("set_autostart_enabled", "{enabled: true}", "autostart"));
  auto program = start(VORLIX_E2E_PROGRAM, {}, "enable");
  auto enabled = report("autostart");
  ASSERT_TRUE(enabled) << program->err();
  EXPECT_EQ(*enabled, Json({{"ok", true}, {"v", true}}));
  program->stop();

  const fs::path entry = root_ / "config" / "autostart" / "de.vorlix.companion.desktop";
  const std::string text = e2e::read_text(entry);
  auto exec = test_support::desktop_entry_value(text, "Exec");
  ASSERT_TRUE(exec) << text;
  const auto args = test_support::exec_arguments(*exec);
  ASSERT_EQ(args.size(), 2u) << *exec;
  EXPECT_EQ(fs::path(args[0]), fs::canonical(VORLIX_E2E_PROGRAM));
  EXPECT_EQ(args[1], "--minimized");

  // What the desktop does at sign-in.
  auto started = start(args[0], {args.begin() + 1, args.end()}, "autostarted");
  ASSERT_TRUE(started->wait_for_output("[find_vorlix_file_in_args] Evaluating args:", 20s)) << started->err();
  // The page loads (and reports again) while the window stays hidden.
  EXPECT_TRUE(report("autostart"));
  EXPECT_FALSE(visible_window());
  EXPECT_TRUE(started->running());
}

TEST_F(DesktopE2e, AShortcutAnotherClientHoldsIsRefusedAndTheOldOneIsGrabbedAgain) {
  auto other = start(X_GRAB, {"hold", "ctrl+shift", "k"}, "x-grab");
  ASSERT_TRUE(other->wait_for_output("held", 5s)) << other->err();
  // Before the program runs, its default chord is free.
  EXPECT_EQ(start(X_GRAB, {"try", "ctrl+alt", "d"}, "try-before")->wait(5s), 0);

  server_->page("/", page_calling("set_quick_capture_shortcut", "{shortcut: \"Ctrl+Shift+K\"}", "taken"));
  auto program = start(VORLIX_E2E_PROGRAM, {}, "taken");
  auto taken = report("taken");
  ASSERT_TRUE(taken) << program->err();
  EXPECT_EQ(*taken, Json({{"ok", false},
                          {"e",
                           "Tastenkürzel „Ctrl+Shift+K“ ist bereits belegt (the key combination is held by "
                           "another program)"}}));
  // The restore registered the stored default: now another client cannot have it.
  EXPECT_EQ(start(X_GRAB, {"try", "ctrl+alt", "d"}, "try-after")->wait(5s), 1);
  EXPECT_FALSE(fs::exists(root_ / "config" / "de.vorlix.companion" / "desktop-prefs.json"));
}

}  // namespace
