// The page's preference and shortcut commands, through the program's own dispatcher on the headless desktop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/plugins/autostart/autostart_plugin.hpp"
#include "shell/plugins/global_shortcut/global_shortcut_plugin.hpp"
#include "src/config/app_context.hpp"
#include "src/desktop/prefs.hpp"
#include "src/desktop/quick_capture.hpp"
#include "src/desktop/shortcut.hpp"
#include "src/lib/commands.hpp"
#include "src/lib/run.hpp"
#include "tests/support/one_window.hpp"
#include "tests/support/running_app.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Answer;

// Modifier bits for shell::KeyChord, joined with |; the chord {C | A, "D"} is what start-up is
// expected to grab for the default text "CommandOrControl+Alt+D", as the first shortcut test
// checks.
constexpr std::uint8_t C = shell::kControl, A = shell::kAlt, S = shell::kShift;

// Each test runs against fresh user folders and a program started from the program's own builder
// and context. prefs_ and entry_ are the places where the saved preferences and the autostart
// entry are expected under the isolated config folder.
class DesktopCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The returned root is the base for both paths below, so no test reads or writes the real
    // user's config.
    root_ = test_support::isolate_user_folders();
    prefs_ = root_ / "config" / "de.vorlix.companion" / "desktop-prefs.json";
    entry_ = root_ / "config" / "autostart" / "de.vorlix.companion.desktop";
    auto builder = vorlix_lib::make_builder();
    builder.args({"/usr/bin/vorlix"});
    // Because the real builder and context are used, start-up has already run, including the
    // shortcut registration, before any test body starts.
    app_ = std::make_unique<test_support::RunningApp>(std::move(builder), vorlix_lib::build_app_context());
    ASSERT_TRUE(app_->running()) << app_->build_error();
  }
  // Every command goes through the "main" window's dispatcher; args is JSON object text, and "{}"
  // stands for no arguments.
  Answer call(const std::string& command, const std::string& args = "{}") { return app_->call("main", command, args); }
  std::string file() {
    std::stringstream s;
    // Reads the saved file byte for byte so tests can compare its exact indented layout, not just
    // its values.
    s << std::ifstream(prefs_, std::ios::binary).rdbuf();
    return s.str();
  }
  // The live record as the page reads it, in compact JSON, unlike file(), which is the indented
  // saved form.
  std::string prefs_json() { return call("get_desktop_prefs").json; }
  // What start-up does with the stored shortcut.
  shell::Result<void> register_at_start(std::string text) {
    // Runs the start-up registration on the main thread and blocks on get() for its result, so the
    // caller sees the same error text start-up would.
    return app_->desktop()
        .on_main([this, text] { return vorlix_lib::desktop::register_quick_capture_shortcut(app_->app(), text, {}); })
        .get();
  }
  shell::headless::HeadlessKeyGrabs& keys() { return app_->desktop().keys(); }

  fs::path root_, prefs_, entry_;
  std::unique_ptr<test_support::RunningApp> app_;
};

// get_desktop_prefs answers the defaults without writing anything, and a setter writes the whole
// record, every field, with two-space indentation.
TEST_F(DesktopCommands, PrefsStartAsDefaultsAndEachSetterSavesTheWholeRecord) {
  EXPECT_EQ(prefs_json(), R"({"closeToTray":true,"autostart":false,"quickCaptureShortcut":"CommandOrControl+Alt+D"})");
  EXPECT_FALSE(fs::exists(prefs_));

  EXPECT_EQ(call("set_close_to_tray", R"({"enabled":false})").json, "null");
  EXPECT_EQ(file(),
            "{\n  \"closeToTray\": false,\n  \"autostart\": false,\n  \"quickCaptureShortcut\": "
            "\"CommandOrControl+Alt+D\"\n}");
  // The same value again is saved again.
  fs::remove(prefs_);
  // A setter does not compare with the stored value: after the file is removed, the same false
  // writes it again.
  EXPECT_EQ(call("set_close_to_tray", R"({"enabled":false})").json, "null");
  EXPECT_TRUE(fs::exists(prefs_));

  // Arguments of the wrong type never reach the body.
  for (const char* args : {R"({"enabled":"true"})", R"({"enabled":1})", R"({"enabled":null})", "{}"}) {
    // A string, a number, null and a missing field all fail during argument conversion, and the
    // answer names the field and the command.
    auto refused = call("set_close_to_tray", args);
    EXPECT_FALSE(refused.ok) << args;
    EXPECT_TRUE(refused.json.starts_with("\"invalid args `enabled` for command `set_close_to_tray`: ")) << refused.json;
  }
  // The live record still holds false from the earlier calls, so none of the refused calls reached
  // the body.
  EXPECT_EQ(prefs_json(), R"({"closeToTray":false,"autostart":false,"quickCaptureShortcut":"CommandOrControl+Alt+D"})");
}

TEST_F(DesktopCommands, AFailedSaveIsAnsweredYetTheLiveRecordKeepsTheChange) {
  // A folder at the file's path makes the write fail, and the answer carries the system's text in
  // the form "... (os error 21)".
  fs::create_directories(prefs_);  // a folder in the file's place
  auto answer = call("set_close_to_tray", R"({"enabled":false})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, R"j("Is a directory (os error 21)")j");
  // The live record already holds the change, so the change is applied before the save is tried
  // and is not rolled back when the save fails.
  EXPECT_EQ(prefs_json(), R"({"closeToTray":false,"autostart":false,"quickCaptureShortcut":"CommandOrControl+Alt+D"})");
}

TEST_F(DesktopCommands, AutostartIsStoredAsTheEntryReportsIt) {
  // The answer is the resulting state as a JSON bool, and that state is also written into the
  // saved record.
  auto on = call("set_autostart_enabled", R"({"enabled":true})");
  ASSERT_TRUE(on.ok) << on.json;
  EXPECT_EQ(on.json, "true");
  EXPECT_TRUE(fs::exists(entry_));
  // Checked with a search in the indented form, "key": value, because only this field matters
  // here.
  EXPECT_NE(file().find("\"autostart\": true"), std::string::npos);

  EXPECT_EQ(call("set_autostart_enabled", R"({"enabled":false})").json, "false");
  EXPECT_FALSE(fs::exists(entry_));
  const std::string saved = file();

  // Disabling a missing entry fails with the system's text; nothing is stored or saved.
  fs::remove(prefs_);
  auto again = call("set_autostart_enabled", R"({"enabled":false})");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.json, R"j("No such file or directory (os error 2)")j");
  // The file stays absent because the preferences file was removed just before and the failed call
  // wrote nothing.
  EXPECT_FALSE(fs::exists(prefs_));

  // A string "true" is refused at conversion, before the entry is touched, so the entry stays
  // absent.
  auto refused = call("set_autostart_enabled", R"({"enabled":"true"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(fs::exists(entry_));
}

TEST_F(DesktopCommands, ShortcutChangesMoveTheGrabAndRestoreTheOldOneOnFailure) {
  // Start-up registered the stored shortcut.
  const shell::KeyChord d{C | A, "D"}, k{C | S, "K"};
  // Only the start-up chord is grabbed, so the default text maps to Control+Alt+D on this desktop.
  EXPECT_EQ(keys().grabbed(), std::set<shell::KeyChord>{d});

  struct Case {
    const char* shortcut;
    const char* answer;
  };
  // An unknown key name, an empty text and a leading space are each refused. The German answer
  // quotes the text exactly as given, and the grab stays on d after each refusal.
  const std::vector<Case> refused = {
      {"Ctrl+Nope", R"j("Tastenkürzel „Ctrl+Nope“ ist ungültig")j"},
      {"", R"j("Tastenkürzel „“ ist ungültig")j"},
      {" Strg+D", R"j("Tastenkürzel „ Strg+D“ ist ungültig")j"},
  };
  for (const auto& c : refused) {
    auto answer = call("set_quick_capture_shortcut", std::string(R"({"shortcut":")") + c.shortcut + "\"}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, c.answer);
    EXPECT_EQ(keys().grabbed(), std::set<shell::KeyChord>{d}) << c.shortcut;
  }

  // Held by another program: its reason in parentheses, the old chord grabbed again, nothing stored.
  keys().held_by_other(k);
  // With k held elsewhere, the failed grab's reason appears in parentheses after "bereits belegt".
  auto taken = call("set_quick_capture_shortcut", R"({"shortcut":"Ctrl+Shift+K"})");
  EXPECT_FALSE(taken.ok);
  EXPECT_EQ(taken.json,
            R"j("Tastenkürzel „Ctrl+Shift+K“ ist bereits belegt (the key combination is held by another program)")j");
  // The old chord is grabbed again and still fires on a press, and no file is written, so a failed
  // change leaves the state unchanged.
  EXPECT_EQ(keys().grabbed(), std::set<shell::KeyChord>{d});
  EXPECT_TRUE(keys().press(d));
  EXPECT_FALSE(fs::exists(prefs_));

  keys().released_by_other(k);
  // Once k is free, the same text succeeds: the grab moves from d to k and the text is saved.
  EXPECT_EQ(call("set_quick_capture_shortcut", R"({"shortcut":"Ctrl+Shift+K"})").json, "null");
  EXPECT_EQ(keys().grabbed(), std::set<shell::KeyChord>{k});
  EXPECT_NE(file().find("\"quickCaptureShortcut\": \"Ctrl+Shift+K\""), std::string::npos);

  // Another text for the same chord is a change: stored as written.
  EXPECT_EQ(call("set_quick_capture_shortcut", R"({"shortcut":"control+shift+k"})").json, "null");
  // The grab set is unchanged because both texts parse to the same chord k.
  EXPECT_EQ(keys().grabbed(), std::set<shell::KeyChord>{k});
  // The stored text is the new spelling as written, not the first text or a normalised form.
  EXPECT_EQ(prefs_json(), R"({"closeToTray":true,"autostart":false,"quickCaptureShortcut":"control+shift+k"})");
}

// A shortcut that failed at start-up leaves nothing grabbed. Setting that same stored text then
// answers null without trying to grab (the chord is free again, yet nothing is grabbed) and
// without saving, so the command compares against the stored text first.
TEST_F(DesktopCommands, TheStoredTextAgainChangesNothingEvenWhenItNeverRegistered) {
  // As if another program had held the chord when the program started.
  app_->desktop()
      .on_main([this] {
        auto* plugin = app_->app().plugin<shell::plugins::GlobalShortcutPlugin>();
        // Releases the start-up grab so that the start-up registration below meets the chord only
        // as held by another program.
        return plugin->unregister_shortcut(*shell::plugins::parse_accelerator("CommandOrControl+Alt+D"));
      })
      .get();
  keys().held_by_other({C | A, "D"});
  // This is the start-up path's own error, built the same way as the command's error for a held
  // chord.
  auto at_start = register_at_start("CommandOrControl+Alt+D");
  ASSERT_FALSE(at_start);
  EXPECT_EQ(
      at_start.error(),
      "Tastenkürzel „CommandOrControl+Alt+D“ ist bereits belegt (the key combination is held by another program)");
  keys().released_by_other({C | A, "D"});
  EXPECT_EQ(call("set_quick_capture_shortcut", R"({"shortcut":"CommandOrControl+Alt+D"})").json, "null");
  EXPECT_TRUE(keys().grabbed().empty());
  EXPECT_FALSE(fs::exists(prefs_));
}

TEST_F(DesktopCommands, ANewShortcutStaysWhenTheFileCannotBeWritten) {
  fs::create_directories(prefs_);
  // The chord is grabbed and stored in the live record before the save fails, and the save error
  // is what the page is answered.
  auto answer = call("set_quick_capture_shortcut", R"({"shortcut":"Alt+F9"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, R"j("Is a directory (os error 21)")j");
  EXPECT_EQ(keys().grabbed(), (std::set<shell::KeyChord>{{A, "F9"}}));
  EXPECT_EQ(prefs_json(), R"({"closeToTray":true,"autostart":false,"quickCaptureShortcut":"Alt+F9"})");
}

// One window on the program's frontend, with its page capability, for shells assembled by the test.
shell::AppContext program_context() {
  // The context is taken from the program's build so the page keeps the same permissions, and the
  // frontend URL is set to the program's origin so the window's page is the program's own.
  auto context = test_support::one_window_context("Vorlix", "de.vorlix.companion");
  context.authority = vorlix_lib::build_app_context().authority;
  context.config.frontend_url = vorlix_lib::FrontendOrigin;
  return context;
}

// A shell with the program's commands and plug-ins but no preferences state yet.
TEST(DesktopCommandsWithoutState, SettersAnswerNotReadyAfterDoingTheirOtherSteps) {
  const fs::path root = test_support::isolate_user_folders();
  shell::Builder builder;
  builder.plugin(std::make_unique<shell::plugins::AutostartPlugin>(std::vector<std::string>{"--minimized"}));
  builder.plugin(
      std::make_unique<shell::plugins::GlobalShortcutPlugin>(vorlix_lib::desktop::on_quick_capture_shortcut));
  builder.invoke_handler(vorlix_lib::invoke_handler);
  test_support::RunningApp app(std::move(builder), program_context());
  ASSERT_TRUE(app.running()) << app.build_error();
  const std::string not_ready = R"j("Desktop-Einstellungen noch nicht bereit")j";
  EXPECT_EQ(app.call("main", "get_desktop_prefs").json,
            R"({"closeToTray":true,"autostart":false,"quickCaptureShortcut":"CommandOrControl+Alt+D"})");
  EXPECT_EQ(app.call("main", "set_close_to_tray", R"({"enabled":false})").json, not_ready);
  EXPECT_EQ(app.call("main", "set_autostart_enabled", R"({"enabled":true})").json, not_ready);
  EXPECT_TRUE(fs::exists(root / "config" / "autostart" / "de.vorlix.companion.desktop"));
  EXPECT_EQ(app.call("main", "set_quick_capture_shortcut", R"({"shortcut":"Alt+F9"})").json, not_ready);
  EXPECT_EQ(app.desktop().keys().grabbed(), (std::set<shell::KeyChord>{{A, "F9"}}));
  EXPECT_FALSE(fs::exists(root / "config" / "de.vorlix.companion"));
}

// What the operating system answers the start-up entry's three operations, scripted per case.
struct EntryScript {
  shell::Result<void> change;
  shell::Result<bool> reported;
};

// An autostart store that answers from the shared script, so no entry is touched on the system.
class ScriptedEntry final : public shell::plugins::AutostartStore {
 public:
  explicit ScriptedEntry(std::shared_ptr<EntryScript> script) : script_(std::move(script)) {}
  shell::Result<void> enable() override { return script_->change; }
  shell::Result<void> disable() override { return script_->change; }
  shell::Result<bool> is_enabled() override { return script_->reported; }

 private:
  std::shared_ptr<EntryScript> script_;
};

// After a successful change the stored value is what is_enabled reports. Case 1: enable succeeds,
// the report is false, so the answer and stored value are false. Case 2: the report fails, so the
// asked value true is used. Case 4: enable itself fails, so its error text is answered and the
// stored value is left as it was.
TEST(DesktopCommandsAutostart, StoresWhatTheEntryReportsOrTheAskedValueWhenItCannotSay) {
  const fs::path root = test_support::isolate_user_folders();
  auto script = std::make_shared<EntryScript>();
  shell::Builder builder;
  builder.plugin(std::make_unique<shell::plugins::AutostartPlugin>(std::vector<std::string>{"--minimized"},
                                                                   std::make_unique<ScriptedEntry>(script)));
  builder.manage<vorlix_lib::desktop::DesktopPrefsState>();
  builder.invoke_handler(vorlix_lib::invoke_handler);
  test_support::RunningApp app(std::move(builder), program_context());
  ASSERT_TRUE(app.running()) << app.build_error();

  struct Case {
    const char* args;
    shell::Result<void> change;
    shell::Result<bool> reported;
    std::string answer;
    const char* stored;  // in the live record afterwards
  };
  const std::vector<Case> cases = {
      {R"({"enabled":true})", {}, false, "false", "false"},
      {R"({"enabled":true})", {}, shell::fail("Zugriff verweigert (os error 5)"), "true", "true"},
      {R"({"enabled":false})", {}, shell::fail("x"), "false", "false"},
      {R"({"enabled":true})", shell::fail("Zugriff verweigert (os error 5)"), true,
       R"j("Zugriff verweigert (os error 5)")j", "false"},
  };
  // The cases run in order on one app, so the stored value carries over; case 4 keeps the false
  // that case 3 left.
  for (const auto& c : cases) {
    script->change = c.change;
    script->reported = c.reported;
    EXPECT_EQ(app.call("main", "set_autostart_enabled", c.args).json, c.answer) << c.args << " " << c.answer;
    EXPECT_EQ(app.call("main", "get_desktop_prefs").json, std::string(R"({"closeToTray":true,"autostart":)") +
                                                              c.stored +
                                                              R"(,"quickCaptureShortcut":"CommandOrControl+Alt+D"})");
  }
}

}  // namespace
