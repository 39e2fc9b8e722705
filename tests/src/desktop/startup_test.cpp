/*
 * Checks what app start-up does with the stored preferences: it brings the autostart entry into
 * line with the loaded autostart flag, registers the stored quick-capture shortcut, and always
 * builds the tray. Paths come from XDG_CONFIG_HOME. Each case clears that folder, writes the files
 * it needs, starts the app, checks the result, and resets the app before the next case.
 */
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/src/desktop/desktop_fixture.hpp"

namespace {

namespace fs = std::filesystem;

// Returns the file's bytes, or an empty string if it cannot be opened.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Startup : public desktop_test::Desktop {
 protected:
  fs::path config() { return fs::path(std::getenv("XDG_CONFIG_HOME")); }
  fs::path prefs_file() { return config() / "de.vorlix.companion" / "desktop-prefs.json"; }
  fs::path entry() { return config() / "autostart" / "de.vorlix.companion.desktop"; }
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
};

// A missing or broken preferences file counts as the defaults, so autostart is off and an existing
// entry is removed. A wanted entry that is missing is created with --minimized. A wanted entry
// that exists is left byte for byte. An entry marked Hidden=true is left alone even when autostart
// is off.
TEST_F(Startup, TheStartUpEntryFollowsTheLoadedPreference) {
  const std::string hand_made = "[Desktop Entry]\nType=Application\nName=Vorlix\nExec=/opt/old --minimized\n";
  struct Case {
    const char* what;
    std::optional<std::string> prefs;  // the file's text; none: no file
    std::optional<std::string> entry;  // before start
    bool entry_after;
    bool entry_untouched;
  };
  const Case cases[] = {
      {"no file: an enabled entry is disabled", std::nullopt, hand_made, false, false},
      {"broken file counts as none", std::string("{\"closeToTray\":true"), hand_made, false, false},
      {"wanted and missing: enabled",
       std::string(R"({"closeToTray":true,"autostart":true,"quickCaptureShortcut":"Alt+Q"})"), std::nullopt, true,
       false},
      {"wanted and present: only asked",
       std::string(R"({"closeToTray":true,"autostart":true,"quickCaptureShortcut":"Alt+Q"})"), hand_made, true, true},
      {"unwanted and marked hidden: left alone", std::nullopt, hand_made + "Hidden=true\n", true, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(config());
    if (c.prefs) write(prefs_file(), *c.prefs);
    if (c.entry) write(entry(), *c.entry);
    start();
    EXPECT_EQ(fs::exists(entry()), c.entry_after) << c.what;
    if (c.entry_untouched) {
      EXPECT_EQ(read(entry()), *c.entry) << c.what;
    } else if (c.entry_after) {
      EXPECT_NE(read(entry()).find("--minimized"), std::string::npos) << c.what;
    }
    EXPECT_TRUE(desktop().trays().contains("vorlix-tray")) << c.what;
    // Start-up never writes the preferences file, so it exists afterwards only if the case wrote
    // one.
    EXPECT_EQ(fs::exists(prefs_file()), c.prefs.has_value()) << c.what;  // nothing is written at start
    // Shuts the app down before the next case clears the folder and starts a new one.
    app_.reset();
  }
}

// An empty shortcut or one that cannot be parsed grabs no key, yet the tray is built and the
// stored text stays in the live record unchanged.
TEST_F(Startup, AShortcutThatCannotRegisterIsKeptAndTheTrayStillBuilt) {
  for (const char* stored : {"", "Ctrl+Nope"}) {
    fs::remove_all(config());
    write(prefs_file(),
          std::string(R"({"closeToTray":true,"autostart":false,"quickCaptureShortcut":")") + stored + "\"}");
    start();
    EXPECT_TRUE(desktop().keys().grabbed().empty()) << stored;
    EXPECT_TRUE(desktop().trays().contains("vorlix-tray")) << stored;
    EXPECT_EQ(on_main([](const shell::AppHandle& app) {
                return vorlix_lib::desktop::read_desktop_prefs(app);
              }).quickCaptureShortcut,
              stored);
    app_.reset();
  }
}

// Without a preferences file, exactly one key is grabbed. Pressing it opens the quick window and
// shows it.
TEST_F(Startup, TheStoredShortcutOpensTheQuickWindow) {
  start();
  ASSERT_EQ(desktop().keys().grabbed().size(), 1u);
  ASSERT_TRUE(desktop().keys().press(*desktop().keys().grabbed().begin()));
  app_->settle();
  ASSERT_TRUE(desktop().window("quick"));
  EXPECT_TRUE(desktop().window("quick")->visible);
}

}  // namespace
