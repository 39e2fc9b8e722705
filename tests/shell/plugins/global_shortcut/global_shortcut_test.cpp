/*
 * Tests the shortcut text parser and the global shortcut plugin inside a running app with one
 * window. The parser cases map text to modifier bits plus a canonical key name, and each bad text
 * to an exact reason. The plugin cases change shortcuts only through on_main, drive the desktop's
 * fake keyboard, and read what the single handler recorded into a shared Seen. The order matters:
 * register first, then press, then settle, and only then read the events under the lock.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "shell/plugins/global_shortcut/global_shortcut_plugin.hpp"
#include "tests/support/one_window.hpp"
#include "tests/support/running_app.hpp"

namespace {

using shell::plugins::Accelerator;
using shell::plugins::parse_accelerator;

// Shorthands for the shell's modifier bits, so expected values read like {C | A, "D"}. They
// combine with bitwise or, and 0 means no modifier.
constexpr std::uint8_t S = shell::kShift, C = shell::kControl, A = shell::kAlt, W = shell::kSuper;

TEST(AcceleratorParser, ReadsModifiersAndKeysInAnyLetterCase) {
  // These cases pin the aliases: CommandOrControl, cmdorctrl and CTRL all give C, and Meta,
  // Command and Cmd all give W. Key names become canonical, so KeyK gives K, Return gives Enter
  // and Up gives ArrowUp. Spaces around parts are ignored, and a repeated modifier such as
  // "Ctrl+Ctrl+A" counts once.
  const std::vector<std::pair<std::string, Accelerator>> good = {
      {"CommandOrControl+Alt+D", {C | A, "D"}},
      {"cmdorctrl+option+d", {C | A, "D"}},
      {"Control+Shift+KeyK", {C | S, "K"}},
      {"CTRL+ALT+digit7", {C | A, "7"}},
      {"Super+Space", {W, "Space"}},
      {"Meta+Command+Cmd+F1", {W, "F1"}},
      {"Shift+F24", {S, "F24"}},
      {"F12", {0, "F12"}},
      {"Alt+0", {A, "0"}},
      {" Ctrl + Alt + Q ", {C | A, "Q"}},
      {"Ctrl+Plus", {C, "Plus"}},
      {"Ctrl+-", {C, "Minus"}},
      {"Alt+Return", {A, "Enter"}},
      {"Alt+esc", {A, "Escape"}},
      {"Ctrl+Up", {C, "ArrowUp"}},
      {"Ctrl+ArrowDown", {C, "ArrowDown"}},
      {"Ctrl+PageUp", {C, "PageUp"}},
      {"Shift+Num5", {S, "Numpad5"}},
      {"Shift+NumpadAdd", {S, "NumpadAdd"}},
      {"VolumeUp", {0, "AudioVolumeUp"}},
      {"MediaPlayPause", {0, "MediaPlayPause"}},
      {"Ctrl+Ctrl+A", {C, "A"}},
  };
  for (const auto& [text, expected] : good) {
    auto got = parse_accelerator(text);
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ(*got, expected) << text;
  }
  // The text form writes the modifiers in the fixed order Ctrl, Alt, Shift, Super, whatever order
  // the bits were set in.
  EXPECT_EQ(shell::plugins::accelerator_text({C | A | S | W, "D"}), "Ctrl+Alt+Shift+Super+D");
}

TEST(AcceleratorParser, RefusesEverythingElseWithAReason) {
  // Each reason is compared character for character. The key must be the last part, so "D+Ctrl"
  // names the modifier that follows it. Function keys run from F1 to F24 with no leading zero, and
  // a doubled, leading or trailing '+' is an empty part.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "empty shortcut"},
      {"   ", "empty shortcut"},
      {"Ctrl+Alt", "no key in shortcut \"Ctrl+Alt\""},
      {"Ctrl++D", "empty part in shortcut \"Ctrl++D\""},
      {"Ctrl+D+", "empty part in shortcut \"Ctrl+D+\""},
      {"+D", "empty part in shortcut \"+D\""},
      {"Ctrl+Foo", "unknown key \"Foo\" in shortcut \"Ctrl+Foo\""},
      {"Ctrl+D+E", "\"E\" after the key in shortcut \"Ctrl+D+E\""},
      {"D+Ctrl", "\"Ctrl\" after the key in shortcut \"D+Ctrl\""},
      {"F0", "unknown key \"F0\" in shortcut \"F0\""},
      {"F25", "unknown key \"F25\" in shortcut \"F25\""},
      {"F01", "unknown key \"F01\" in shortcut \"F01\""},
      {"Ctrl+Ä", "unknown key \"Ä\" in shortcut \"Ctrl+Ä\""},
      {"Hyper+D", "unknown key \"Hyper\" in shortcut \"Hyper+D\""},
      {"KeyAB", "unknown key \"KeyAB\" in shortcut \"KeyAB\""},
  };
  for (const auto& [text, reason] : bad) {
    auto got = parse_accelerator(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), reason) << text;
  }
}

// The test body and the plugin's handler share this through a shared_ptr. Each access takes the
// mutex, because the handler runs on the app's main thread while the test reads from its own
// thread.
struct Seen {
  std::mutex mutex;
  std::vector<std::pair<std::string, shell::plugins::ShortcutState>> events;
  // Starts true and is and-ed with every handler call, so one call off the main thread leaves it
  // false for good.
  bool all_on_main = true;
};

class GlobalShortcut : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::isolate_user_folders();
    shell::Builder builder;
    // The lambda copies the shared_ptr rather than capturing this, so the record stays alive as
    // long as the handler does.
    builder.plugin(std::make_unique<shell::plugins::GlobalShortcutPlugin>(
        [seen = seen_](const shell::AppHandle& app, const shell::plugins::Shortcut& s,
                       shell::plugins::ShortcutEvent e) {
          std::lock_guard lock(seen->mutex);
          seen->events.emplace_back(shell::plugins::accelerator_text(s), e.state);
          seen->all_on_main = seen->all_on_main && app.on_main_thread();
        }));
    app_ = std::make_unique<test_support::RunningApp>(std::move(builder),
                                                      test_support::one_window_context("Test", "test.shell.shortcut"));
    // A failed build stops the test here, and build_error gives the reason.
    ASSERT_TRUE(app_->running()) << app_->build_error();
  }
  // Runs op on the app's main thread and blocks on its result. Changes made from any other thread
  // are refused, as the last test shows.
  shell::Result<void> on_main(std::function<shell::Result<void>(shell::plugins::GlobalShortcutPlugin&)> op) {
    return app_->desktop().on_main([this, op] { return op(*shell::plugins::global_shortcut(app_->app())); }).get();
  }
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::unique_ptr<test_support::RunningApp> app_;
};

TEST_F(GlobalShortcut, OneHandlerHearsPressesAndReleasesOfEveryRegisteredShortcut) {
  const Accelerator d{C | A, "D"}, f5{0, "F5"};
  ASSERT_TRUE(on_main([&](auto& p) { return p.register_shortcut(d); }));
  ASSERT_TRUE(on_main([&](auto& p) { return p.register_shortcut(f5); }));
  // The desktop's fake keyboard: grabbed() lists the active grabs, and press or release returns
  // whether a grab delivered the event.
  auto& keys = app_->desktop().keys();
  EXPECT_EQ(keys.grabbed().size(), 2u);
  EXPECT_TRUE(keys.press({C | A, "D"}));
  EXPECT_TRUE(keys.release({C | A, "D"}));
  EXPECT_TRUE(keys.press({0, "F5"}));
  EXPECT_FALSE(keys.press({C, "D"}));  // not grabbed: the desktop never delivers it
  // Lets the delivered events reach the handler before they are compared.
  app_->settle();
  {
    std::lock_guard lock(seen_->mutex);
    using enum shell::plugins::ShortcutState;
    const decltype(seen_->events) expected = {{"Ctrl+Alt+D", Pressed}, {"Ctrl+Alt+D", Released}, {"F5", Pressed}};
    EXPECT_EQ(seen_->events, expected);
    EXPECT_TRUE(seen_->all_on_main);
  }
  // Unregistered: the grab is gone and a press reaches nobody.
  ASSERT_TRUE(on_main([&](auto& p) { return p.unregister_shortcut(d); }));
  EXPECT_FALSE(keys.press({C | A, "D"}));
  // A second unregister fails because d is no longer registered.
  EXPECT_FALSE(on_main([&](auto& p) { return p.unregister_shortcut(d); }));
}

TEST_F(GlobalShortcut, ASecondRegistrationOrAHeldChordIsRefusedAndChangesNothing) {
  const Accelerator d{C | A, "D"};
  ASSERT_TRUE(on_main([&](auto& p) { return p.register_shortcut(d); }));
  auto again = on_main([&](auto& p) { return p.register_shortcut(d); });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "\"Ctrl+Alt+D\" is already registered");
  EXPECT_TRUE(on_main([&](auto& p) { return p.unregister_shortcut(d); }));
  EXPECT_TRUE(app_->desktop().keys().grabbed().empty());

  // Makes the desktop refuse any grab of this chord, so registering it must fail without recording
  // anything.
  app_->desktop().keys().held_by_other({C | A, "D"});
  auto taken = on_main([&](auto& p) { return p.register_shortcut(d); });
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "the key combination is held by another program");
  EXPECT_FALSE(
      app_->desktop().on_main([&] { return shell::plugins::global_shortcut(app_->app())->is_registered(d); }).get());

  // From another thread: refused, nothing grabbed.
  auto off_main = shell::plugins::global_shortcut(app_->app())->register_shortcut({A, "F3"});
  ASSERT_FALSE(off_main);
  EXPECT_EQ(off_main.error(), "global shortcuts are changed on the main thread only");
  EXPECT_TRUE(app_->desktop().keys().grabbed().empty());
}

}  // namespace
