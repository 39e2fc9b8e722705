// X11 key grabs of the GTK backend on a real display: keys sent through the X server (XTEST, as a keyboard would)
// reach the handler as a press and a release, wherever the focus is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "shell/backends/gtk/gtk_backend.hpp"
#include "shell/core/backend.hpp"
#include "tests/shell/backends/gtk/pump.hpp"

namespace {

// Host whose callbacks drop every report; on_window_event answers false.
class NoHost final : public shell::BackendHost {
 public:
  void on_page_message(std::string_view, std::string_view, std::string) override {}
  void on_page_reset(std::string_view) override {}
  bool on_window_event(std::string_view, shell::WindowEventKind) override { return false; }
};

using Seen = std::vector<std::pair<shell::KeyChord, shell::KeyState>>;

class GtkKeyGrabs : public ::testing::Test {
 protected:
  // Skips rather than fails when DISPLAY is unset or empty; otherwise every test starts with an
  // initialised backend whose grabs record into seen_.
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display; run under xvfb-run";
    backend_ = shell::gtk::make_backend();
    shell::BackendSettings settings;
    settings.app_name = "shell-gtk-keys-test";
    ASSERT_TRUE(backend_->init(host_, settings));
    grabs_ = backend_->key_grabs();
    ASSERT_NE(grabs_, nullptr);
    grabs_->set_handler(
        [this](const shell::KeyChord& chord, shell::KeyState state) { seen_.emplace_back(chord, state); });
  }
  void TearDown() override {
    // Clearing the handler before the fixture goes away keeps a late key event from reaching a
    // lambda that holds this fixture.
    if (grabs_) grabs_->set_handler(nullptr);
  }
  // Types `keys` with xdotool while the main loop runs; gives what the handler saw once `expect` events came, or
  // after `limit`.
  Seen type(const std::string& keys, std::size_t expect, std::chrono::seconds limit = std::chrono::seconds(5)) {
    // xdotool runs on its own thread so this thread can keep iterating the main loop, where
    // grabbed keys reach the handler; the pump's timeout result is dropped, so a timeout returns
    // whatever was seen, which the negative checks rely on.
    seen_.clear();
    std::thread typist([keys] { (void)std::system(("xdotool key --delay 30 " + keys).c_str()); });
    shell_test::pump_until([&] { return seen_.size() >= expect; }, limit);
    typist.join();
    return seen_;
  }

  NoHost host_;
  std::unique_ptr<shell::Backend> backend_;
  shell::KeyGrabs* grabs_ = nullptr;
  Seen seen_;
};

TEST_F(GtkKeyGrabs, AGrabbedChordIsPressedAndReleasedAndGoneOnceUngrabbed) {
  const shell::KeyChord d{shell::kControl | shell::kAlt, "D"};
  ASSERT_TRUE(grabs_->grab(d));
  // Grabbing an already grabbed chord fails, as does ungrabbing one that is not grabbed (the last
  // line).
  EXPECT_FALSE(grabs_->grab(d));
  const Seen both = {{d, shell::KeyState::Pressed}, {d, shell::KeyState::Released}};
  EXPECT_EQ(type("ctrl+alt+d", 2), both);
  // An ungrabbed chord must yield nothing; with expect 1 the pump waits the full second unless a
  // stray event arrives.
  EXPECT_TRUE(type("ctrl+alt+e", 1, std::chrono::seconds(1)).empty());
  ASSERT_TRUE(grabs_->ungrab(d));
  EXPECT_TRUE(type("ctrl+alt+d", 1, std::chrono::seconds(1)).empty());
  EXPECT_FALSE(grabs_->ungrab(d));
}

TEST_F(GtkKeyGrabs, NamedKeysMapToKeysOfTheKeyboard) {
  for (const char* key : {"Space", "Enter", "Escape", "Tab", "Backspace", "ArrowUp", "PageDown", "Home", "F12", "7",
                          "NumpadAdd", "Numpad3", "Backquote", "BracketLeft", "Minus", "Slash", "PrintScreen"}) {
    // Each name is grabbed and ungrabbed again with Super+Shift, so no grab overlaps the next; a
    // failed grab prints its error.
    const shell::KeyChord chord{shell::kSuper | shell::kShift, key};
    auto grabbed = grabs_->grab(chord);
    EXPECT_TRUE(grabbed) << key << ": " << grabbed.error();
    if (grabbed) {
      EXPECT_TRUE(grabs_->ungrab(chord)) << key;
    }
  }
  const Seen up = {{{shell::kShift, "ArrowUp"}, shell::KeyState::Pressed},
                   {{shell::kShift, "ArrowUp"}, shell::KeyState::Released}};
  ASSERT_TRUE(grabs_->grab({shell::kShift, "ArrowUp"}));
  // xdotool types the keysym Up, yet the handler reports the chord under the name it was grabbed
  // with, ArrowUp.
  EXPECT_EQ(type("shift+Up", 2), up);
  EXPECT_TRUE(grabs_->ungrab({shell::kShift, "ArrowUp"}));
}

}  // namespace
