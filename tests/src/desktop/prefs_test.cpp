/*
 * Tests reading, writing, loading and saving of the desktop preferences record, which has three
 * fields: closeToTray, autostart and quickCaptureShortcut. Table-driven cases fix which JSON texts
 * the reader accepts, including a million-level nesting check, and what exact bytes the compact
 * and pretty writers produce. The PrefsFile fixture gives each test isolated user folders and
 * starts a one-window app with the program's identity. Tests then use the real file to cover a
 * missing file, a hand-edited file, a broken file, a folder in the file's place, and a missing
 * home. A last test spawns a separate saver process and kills it while it is saving, to check that
 * each save replaces the file as a whole.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "src/desktop/prefs.hpp"
#include "src/desktop/prefs_json.hpp"
#include "tests/src/desktop/prefs_records.hpp"
#include "tests/support/one_window.hpp"
#include "tests/support/running_app.hpp"

// Passed to posix_spawn so the saver process gets this test's environment and finds the same
// isolated folders.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using vorlix_lib::desktop::DesktopPrefs;
using vorlix_lib::desktop::DesktopPrefsState;
using vorlix_lib::desktop::read_desktop_prefs_json;

// The exact 99 bytes that the pretty writer produces for a default record. The tests use it both
// as the expected output and as reader input.
constexpr std::string_view kDefaultFile =
    "{\n  \"closeToTray\": true,\n  \"autostart\": false,\n  \"quickCaptureShortcut\": \"CommandOrControl+Alt+D\"\n}";

struct ReaderCase {
  const char* name;
  std::string text;
  std::optional<DesktopPrefs> expected;  // nothing: the reader refuses it
};

// Rules shown by the cases: the three keys may appear in any order, and unknown members are
// skipped, even if repeated. A three-element array in the order closeToTray, autostart, shortcut
// is also accepted. The reader refuses a missing or repeated known key, a wrong JSON type, a
// byte-order mark, trailing content, invalid UTF-8 or a malformed value even inside a skipped
// member, and an escaped lone surrogate in either a key or a value.
TEST(PrefsReader, AcceptsExactlyTheCompleteRecord) {
  const DesktopPrefs other{false, true, "Ctrl+Shift+K"};
  const std::vector<ReaderCase> cases = {
      {"the written default", std::string(kDefaultFile), DesktopPrefs{}},
      {"reordered, one more member",
       R"({"quickCaptureShortcut":"Ctrl+Shift+K","x":{"a":[1,-2.5e+3,null,"\u00e4"]},"autostart":true,"closeToTray":false})",
       other},
      {"array form", R"([false, true, "Ctrl+Shift+K"])", other},
      {"trailing whitespace",
       "{\"closeToTray\":false,\"autostart\":true,\"quickCaptureShortcut\":\"Ctrl+Shift+K\"} \t\r\n", other},
      {"escaped key and value",
       R"({"close\u0054oTray":true,"autostart":false,"quickCaptureShortcut":"a\"\\\t\u00c4\ud83d\ude00"})",
       DesktopPrefs{true, false, "a\"\\\t\xC3\x84\xF0\x9F\x98\x80"}},
      {"empty shortcut", R"({"closeToTray":true,"autostart":false,"quickCaptureShortcut":""})",
       DesktopPrefs{true, false, ""}},
      {"an unknown key twice", R"({"z":1,"z":2,"closeToTray":true,"autostart":false,"quickCaptureShortcut":"A"})",
       DesktopPrefs{true, false, "A"}},
      {"two keys only", R"({"closeToTray":false,"autostart":true})", std::nullopt},
      {"empty object", "{}", std::nullopt},
      {"closeToTray twice", R"({"closeToTray":true,"closeToTray":true,"autostart":false,"quickCaptureShortcut":"A"})",
       std::nullopt},
      {"flag as string", R"({"closeToTray":"true","autostart":false,"quickCaptureShortcut":"A"})", std::nullopt},
      {"flag as 0", R"({"closeToTray":0,"autostart":false,"quickCaptureShortcut":"A"})", std::nullopt},
      {"flag as null", R"({"closeToTray":null,"autostart":false,"quickCaptureShortcut":"A"})", std::nullopt},
      {"shortcut null", R"({"closeToTray":true,"autostart":false,"quickCaptureShortcut":null})", std::nullopt},
      {"key in other case", R"({"ClosetoTray":true,"autostart":false,"quickCaptureShortcut":"A"})", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kDefaultFile), std::nullopt},
      {"invalid UTF-8 in a skipped member",
       R"({"x":")"
       "\xC3\x28"
       R"(","closeToTray":true,"autostart":false,"quickCaptureShortcut":"A"})",
       std::nullopt},
      {"a second object", std::string(kDefaultFile) + "{}", std::nullopt},
      {"a comment after", std::string(kDefaultFile) + "//", std::nullopt},
      {"array of two", R"([false,true])", std::nullopt},
      {"array of four", R"([false,true,"A",1])", std::nullopt},
      {"a bare string", R"("CommandOrControl+Alt+D")", std::nullopt},
      {"true", "true", std::nullopt},
      {"empty text", "", std::nullopt},
      {"only whitespace", " \n", std::nullopt},
      {"trailing comma", R"({"closeToTray":true,"autostart":false,"quickCaptureShortcut":"A",})", std::nullopt},
      {"raw tab in a string", "{\"closeToTray\":true,\"autostart\":false,\"quickCaptureShortcut\":\"a\tb\"}",
       std::nullopt},
      {"escaped lone surrogate in the shortcut",
       R"({"closeToTray":true,"autostart":false,"quickCaptureShortcut":"\ud800"})", std::nullopt},
      {"a lone surrogate does not vanish from a key",
       R"({"close\ud800ToTray":true,"autostart":false,"quickCaptureShortcut":"A"})", std::nullopt},
      {"malformed skipped number", R"({"x":01,"closeToTray":true,"autostart":false,"quickCaptureShortcut":"A"})",
       std::nullopt},
      {"unclosed skipped array", R"({"x":[1,2,"closeToTray":true,"autostart":false,"quickCaptureShortcut":"A"})",
       std::nullopt},
      {"mismatched skipped brackets", R"({"x":[{]},"closeToTray":true,"autostart":false,"quickCaptureShortcut":"A"})",
       std::nullopt},
      {"NaN", R"({"x":NaN,"closeToTray":true,"autostart":false,"quickCaptureShortcut":"A"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_desktop_prefs_json(c.text);
    if (c.expected) {
      // gtest only builds the streamed message when the assertion fails, so got.error() is only
      // called when there is an error to read.
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(*got, *c.expected) << c.name;
    } else {
      EXPECT_FALSE(got) << c.name;
    }
  }
}

// The nested members are unknown keys, so the reader skips them, yet it must still check that the
// brackets balance. A million levels would be too deep for a parser that recursed once per level.
TEST(PrefsReader, SkipsAMillionLevelsWithoutRecursionAndStillChecksThem) {
  constexpr std::size_t kDepth = 1000000;
  const std::string tail = R"(,"closeToTray":false,"autostart":false,"quickCaptureShortcut":"A"})";
  std::string deep = R"({"deep":)" + std::string(kDepth, '[') + std::string(kDepth, ']') + tail;
  auto got = read_desktop_prefs_json(deep);
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(got->closeToTray);

  // Builds a million nested objects, each with one key, as {"k":{"k":...0}...}. Objects need a key
  // before each nested value, unlike the arrays above.
  std::string objects = R"({"deep":)";
  for (std::size_t i = 0; i < kDepth; ++i) objects += R"({"k":)";
  objects += "0" + std::string(kDepth, '}') + tail;
  EXPECT_TRUE(read_desktop_prefs_json(objects));

  // One bracket short, or one too many: refused, not accepted by a lenient skip.
  std::string unbalanced = R"({"deep":)" + std::string(kDepth, '[') + std::string(kDepth - 1, ']') + tail;
  // One closing bracket is missing, so the tail's closing brace ends up closing an array rather
  // than the top-level object.
  EXPECT_FALSE(read_desktop_prefs_json(unbalanced));
  // Only opening brackets, with no record around them, must also fail cleanly rather than run out
  // of input while deep.
  EXPECT_FALSE(read_desktop_prefs_json(std::string(kDepth, '[')));
}

// The pretty layout puts each member on its own line with two spaces of indent. The compact
// layout, 86 bytes for the defaults, has no spaces at all.
TEST(PrefsWriter, WritesBothLayoutsByteForByte) {
  EXPECT_EQ(vorlix_lib::desktop::desktop_prefs_to_pretty_json({}), kDefaultFile);
  EXPECT_EQ(kDefaultFile.size(), 99u);
  const std::string compact = vorlix_lib::desktop::desktop_prefs_to_json({});
  EXPECT_EQ(compact, R"({"closeToTray":true,"autostart":false,"quickCaptureShortcut":"CommandOrControl+Alt+D"})");
  EXPECT_EQ(compact.size(), 86u);

  const DesktopPrefs odd{false, true, "q\"b\\s\tt\x01/\x7F\xC3\x84\b\f\n\r"};
  EXPECT_EQ(vorlix_lib::desktop::desktop_prefs_to_json(odd),
            "{\"closeToTray\":false,\"autostart\":true,\"quickCaptureShortcut\":\"q\\\"b\\\\s\\tt\\u0001/\x7F\xC3\x84"
            "\\b\\f\\n\\r\"}");
  // What is written reads back as the same record.
  auto back = read_desktop_prefs_json(vorlix_lib::desktop::desktop_prefs_to_pretty_json(odd));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, odd);
}

// The preferences file of a running shell with the program's identity, on the headless desktop.
class PrefsFile : public ::testing::Test {
 protected:
  // Each test gets its own user folders, so the preferences file starts out missing and tests
  // cannot see each other's files.
  void SetUp() override {
    root_ = test_support::isolate_user_folders();
    file_ = root_ / "config" / "de.vorlix.companion" / "desktop-prefs.json";
  }
  // A new app is started per call. Tests that need the file to exist at start write it first.
  std::unique_ptr<test_support::RunningApp> start() {
    return std::make_unique<test_support::RunningApp>(
        shell::Builder{}, test_support::one_window_context("Vorlix", "de.vorlix.companion"));
  }
  void write(std::string_view text) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << text;
  }
  // Reads the file's bytes exactly, with no newline translation. A missing file reads as an empty
  // string.
  std::string read() {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path root_, file_;
};

// Loading from a missing file must not create the folder. Only saving creates the folder and the
// file.
TEST_F(PrefsFile, MissingFileGivesDefaultsAndTheFirstSaveCreatesFolderAndFile) {
  auto app = start();
  EXPECT_EQ(vorlix_lib::desktop::load_desktop_prefs(app->app()), DesktopPrefs{});
  EXPECT_FALSE(fs::exists(file_.parent_path()));
  ASSERT_TRUE(vorlix_lib::desktop::save_desktop_prefs(app->app(), {}));
  EXPECT_EQ(read(), kDefaultFile);
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator{}), 1);
}

// Key order, spacing and the unknown member are all dropped on save, because saving writes the
// record rather than the file it came from.
TEST_F(PrefsFile, AHandEditedFileIsReadAndNormalisedByTheNextSave) {
  write(R"({"quickCaptureShortcut":"Alt+Q","autostart":true,"closeToTray":false,"extra":[1]})");
  auto app = start();
  const auto loaded = vorlix_lib::desktop::load_desktop_prefs(app->app());
  EXPECT_EQ(loaded, (DesktopPrefs{false, true, "Alt+Q"}));
  ASSERT_TRUE(vorlix_lib::desktop::save_desktop_prefs(app->app(), loaded));
  EXPECT_EQ(read(), "{\n  \"closeToTray\": false,\n  \"autostart\": true,\n  \"quickCaptureShortcut\": \"Alt+Q\"\n}");
}

// Any refusal gives the whole default record, never a mix of stored and default fields. The three
// texts fail on a missing key, a byte-order mark, and invalid UTF-8 in the shortcut.
TEST_F(PrefsFile, BrokenFilesGiveAllDefaults) {
  auto app = start();
  for (std::string_view text :
       {R"({"closeToTray":false,"autostart":true})", "\xEF\xBB\xBF[false,true,\"A\"]", "[false,true,\"\xFF\"]"}) {
    write(text);
    EXPECT_EQ(vorlix_lib::desktop::load_desktop_prefs(app->app()), DesktopPrefs{}) << text;
  }
  fs::remove(file_);
  // Loading from a directory still gives defaults, while saving fails and passes on the operating
  // system's error text.
  fs::create_directories(file_);  // a folder in the file's place
  EXPECT_EQ(vorlix_lib::desktop::load_desktop_prefs(app->app()), DesktopPrefs{});
  auto saved = vorlix_lib::desktop::save_desktop_prefs(app->app(), {});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
}

// read_desktop_prefs gives the live record held in app state, not the file. Before manage
// registers DesktopPrefsState, it answers with defaults.
TEST_F(PrefsFile, LiveRecordIsTheDefaultUntilItsStateIsRegistered) {
  auto app = start();
  EXPECT_EQ(vorlix_lib::desktop::read_desktop_prefs(app->app()), DesktopPrefs{});
  ASSERT_TRUE(app->app().manage<DesktopPrefsState>());
  app->app().state<DesktopPrefsState>()->prefs.autostart = true;
  EXPECT_TRUE(vorlix_lib::desktop::read_desktop_prefs(app->app()).autostart);
}

// With HOME gone and a relative XDG_CONFIG_HOME, the code finds no config folder. Loading still
// gives defaults, but saving reports "unknown path".
TEST_F(PrefsFile, WithoutAnyHomeLoadingGivesDefaultsAndSavingFails) {
  auto app = start();
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("HOME");
  ::setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
  EXPECT_EQ(vorlix_lib::desktop::load_desktop_prefs(app->app()), DesktopPrefs{});
  auto saved = vorlix_lib::desktop::save_desktop_prefs(app->app(), {});
  // HOME is restored before the assertion because a failing ASSERT returns at once, which would
  // leave HOME unset for later tests.
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "unknown path");
}

// A saver killed at a random moment leaves one of the two records whole, never a torn file, and (but for a kill in
// the instant between naming the new file and renaming it) no half-made file beside it.
TEST_F(PrefsFile, KillDuringSaveLeavesTheOldOrTheNewFile) {
  // The fixed seed makes the kill delays the same on every run.
  const auto records = prefs_records::crash_pair();
  std::mt19937 random(12345);
  int left_behind = 0;
  // Twelve rounds, each with a fresh saver process killed after a random delay of up to 20 ms.
  for (int round = 0; round < 12; ++round) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child closes its copy of the read end and sends its stdout into the pipe.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(PREFS_SAVER), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, PREFS_SAVER, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char ready[6] = {};
    // Waits for the 5 bytes of "ready", which the saver prints only after its first save, so the
    // file exists before the kill. The newline after it is left unread.
    ASSERT_EQ(::read(out[0], ready, 5), 5) << "the saver did not start";
    ::close(out[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A signal must have ended the child. Exit code 2 or 3 would mean the saver failed on its own
    // before it was killed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

    // The file must parse to one of the two records, whichever save finished last. A partly
    // written file would fail to parse.
    auto got = read_desktop_prefs_json(read());
    ASSERT_TRUE(got) << "round " << round << ": torn file of " << read().size() << " bytes";
    EXPECT_TRUE(*got == records[0] || *got == records[1]) << "round " << round;
    // Any other entry in the folder was left half-made by the kill. It is counted, and removed so
    // the next round starts clean.
    for (const auto& entry : fs::directory_iterator(file_.parent_path()))
      if (entry.path().filename() != "desktop-prefs.json") {
        ++left_behind;
        fs::remove(entry.path());
      }
  }
  // Up to two leftover files across twelve rounds is tolerated, since a kill can land between
  // creating the new file and renaming it.
  EXPECT_LE(left_behind, 2);
}

}  // namespace
