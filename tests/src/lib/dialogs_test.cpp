// save_file_dialog and open_file_dialog as the page calls them, on the headless desktop with scripted answers.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <set>
#include <vector>

#include "src/config/app_context.hpp"
#include "src/lib/run.hpp"
#include "tests/support/running_app.hpp"

namespace {

namespace fs = std::filesystem;
using shell::FileDialogMode;
using shell::headless::DialogAnswer;
using test_support::RunningApp;

// Arguments for saving the two bytes 104 and 105, which the tests read back from disk as the text
// "hi". The extension is given without a dot, and the dialog's single filter and its default
// extension both come from it.
constexpr const char* kSaveHi =
    R"({"data":[104,105],"defaultName":"backup.vorlix","filterName":"Vorlix","filterExt":"vorlix"})";
// Open takes only the filter. Its answer is the chosen file's bytes as a JSON array, not its path.
constexpr const char* kOpen = R"({"filterName":"Vorlix","filterExt":"vorlix"})";

// The JSON answer expected from a save is the chosen path as a JSON string. No escaping is added
// here, so this matches only paths without quotes or backslashes.
std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Each test starts its own running app, with two runtime workers, over user folders isolated under
// root_. It drives the headless desktop by queuing a scripted answer before the call whose dialog
// will use it.
class FileDialogs : public ::testing::Test {
 protected:
  // A failed start stops the test here with the builder's error, so no test body runs against an
  // app that is not running.
  void SetUp() override {
    root_ = test_support::isolate_user_folders();
    auto builder = vorlix_lib::make_builder();
    builder.args({"/usr/bin/vorlix"});
    // DialogsOpenAtOnceEachGetTheirOwnAnswer opens three dialogs, which outnumbers these two
    // workers.
    builder.runtime_workers(2);
    app_ = std::make_unique<RunningApp>(std::move(builder), vorlix_lib::build_app_context());
    ASSERT_TRUE(app_->running()) << app_->build_error();
  }

  static void write(const fs::path& path, const std::string& content) {
    // The file is created or truncated in binary mode, so content lands byte for byte. The
    // temporary stream is flushed and closed before the function returns.
    std::ofstream(path, std::ios::binary) << content;
  }
  // Reads the whole file as raw bytes. A missing file gives an empty string rather than an error.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Calls a command from the main window's page and waits for it. The answer's ok and json carry
  // either the result or the error text.
  shell::headless::Answer call(const std::string& command, const std::string& args) {
    return app_->call("main", command, args);
  }
  shell::headless::HeadlessBackend& desktop() { return app_->desktop(); }

  fs::path root_;
  std::unique_ptr<RunningApp> app_;
};

// The chosen file already holds 25 bytes. After saving "hi" it must hold exactly 2, so the save
// has to replace the content rather than overwrite its start in place.
TEST_F(FileDialogs, SaveOverALongerFileLeavesExactlyTheNewBytes) {
  const fs::path target = root_ / "old.vorlix";
  write(target, "a much longer old content");
  // The pick is queued before the call, and the dialog that save_file_dialog opens takes it as the
  // user's choice.
  desktop().answer_next_dialog(DialogAnswer::pick({target}));
  auto answer = call("save_file_dialog", kSaveHi);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, quoted(target));
  EXPECT_EQ(read(target), "hi");

  // Only the settings the command gives: one filter of the one extension, the proposed name, nothing else.
  const auto shown = desktop().dialogs().back();
  EXPECT_EQ(shown.file.mode, FileDialogMode::Save);
  EXPECT_EQ(shown.file.file_name, "backup.vorlix");
  ASSERT_EQ(shown.file.filters.size(), 1u);
  EXPECT_EQ(shown.file.filters[0].name, "Vorlix");
  EXPECT_EQ(shown.file.filters[0].extensions, std::vector<std::string>{"vorlix"});
  EXPECT_EQ(shown.file.default_extension, "vorlix");
  EXPECT_TRUE(shown.file.title.empty());
  EXPECT_TRUE(shown.file.start_folder.empty());
  EXPECT_TRUE(shown.file.parent.empty());
}

// Runs once for a path that does not exist and once for a file holding 7 bytes. Both must end up
// as existing files of length zero, so an empty data array still writes.
TEST_F(FileDialogs, EmptyDataCreatesOrEmptiesTheFile) {
  const fs::path fresh = root_ / "fresh.vorlix";
  const fs::path existing = root_ / "existing.vorlix";
  write(existing, "content");
  for (const auto& target : {fresh, existing}) {
    desktop().answer_next_dialog(DialogAnswer::pick({target}));
    auto answer = call("save_file_dialog", R"({"data":[],"defaultName":"x","filterName":"V","filterExt":"vorlix"})");
    EXPECT_EQ(answer.json, quoted(target));
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
  }
}

// Bytes 0, 127 and 255 check that every byte value comes back as a plain number and that a leading
// zero byte does not end the read.
TEST_F(FileDialogs, OpenAnswersTheWholeFileAndAnEmptyOneAsEmptyArray) {
  const fs::path empty = root_ / "empty.vorlix";
  const fs::path bytes = root_ / "bytes.vorlix";
  write(empty, "");
  write(bytes, std::string("\x00\x7f\xff", 3));
  desktop().answer_next_dialog(DialogAnswer::pick({empty}));
  auto answer = call("open_file_dialog", kOpen);
  EXPECT_TRUE(answer.ok);
  // An empty file answers an empty array, not null, so the page can tell it apart from a cancel.
  EXPECT_EQ(answer.json, "[]");
  desktop().answer_next_dialog(DialogAnswer::pick({bytes}));
  EXPECT_EQ(call("open_file_dialog", kOpen).json, "[0,127,255]");

  // Only the last dialog is inspected. The open dialog proposes no file name but carries the same
  // single filter and default extension as the save.
  const auto shown = desktop().dialogs().back();
  EXPECT_EQ(shown.file.mode, FileDialogMode::OpenFile);
  EXPECT_TRUE(shown.file.file_name.empty());
  ASSERT_EQ(shown.file.filters.size(), 1u);
  EXPECT_EQ(shown.file.filters[0].extensions, std::vector<std::string>{"vorlix"});
  EXPECT_EQ(shown.file.default_extension, "vorlix");
}

// A cancel of either dialog answers null. The save must not create the proposed backup.vorlix, and
// the existing file keeps its content.
TEST_F(FileDialogs, CancelAnswersNullAndTouchesNothing) {
  const fs::path existing = root_ / "keep.vorlix";
  write(existing, "keep");
  desktop().answer_next_dialog(DialogAnswer::cancel());
  EXPECT_EQ(call("save_file_dialog", kSaveHi).json, "null");
  desktop().answer_next_dialog(DialogAnswer::cancel());
  EXPECT_EQ(call("open_file_dialog", kOpen).json, "null");
  EXPECT_EQ(read(existing), "keep");
  EXPECT_FALSE(fs::exists(root_ / "backup.vorlix"));
}

// When the system refuses a chosen path, the answer is an error whose JSON string is the system
// message with its error number, such as 21 for a directory and 2 for a missing folder. A save
// into a missing folder must not create that folder.
TEST_F(FileDialogs, AFileTheSystemRefusesAnswersItsText) {
  fs::create_directories(root_ / "folder");
  struct Case {
    const char* command;
    const char* args;
    fs::path chosen;
    const char* answer;
  } cases[] = {
      {"open_file_dialog", kOpen, root_ / "folder", "\"Is a directory (os error 21)\""},
      {"open_file_dialog", kOpen, root_ / "missing.vorlix", "\"No such file or directory (os error 2)\""},
      {"save_file_dialog", kSaveHi, root_ / "no-such-folder" / "x.vorlix",
       "\"No such file or directory (os error 2)\""},
      {"save_file_dialog", kSaveHi, root_ / "folder", "\"Is a directory (os error 21)\""},
  };
  for (const auto& c : cases) {
    desktop().answer_next_dialog(DialogAnswer::pick({c.chosen}));
    auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.chosen;
    EXPECT_EQ(answer.json, c.answer) << c.chosen;
  }
  EXPECT_FALSE(fs::exists(root_ / "no-such-folder"));
}

// A save whose bytes do not all reach the disk answers the system's text and leaves the old file as it was, with
// no stray file beside it: once on a small file system that fills up (where this machine lets the test mount
// one), once against the process's file size limit, which every machine allows.
TEST_F(FileDialogs, AFailedSaveLeavesTheOldFileWhole) {
  // The old content is 16 KiB and the new data 96 KiB. The new bytes exceed both the 64 KiB file
  // system and the 48 KiB size limit below, while the old file fits under both.
  const std::string old_content(16 << 10, 'o');
  // Builds a JSON array of 98304 sevens, with "7" first and ",7" after it.
  const std::string big_data = "{\"data\":[" + [] {
    std::string numbers;
    for (int i = 0; i < (96 << 10); ++i) numbers += i ? ",7" : "7";
    return numbers;
  }() + "],\"defaultName\":\"x\",\"filterName\":\"V\",\"filterExt\":\"vorlix\"}";

  struct Case {
    const char* name;
    fs::path folder;
    std::function<bool()> arrange;  // false: this machine cannot show the case
    std::function<void()> restore;
    const char* answer;
  };
  const fs::path small = root_ / "small-fs";
  fs::create_directories(small);
  // The current limit is read before any case lowers it, so restore puts back exactly what the
  // process had.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // The mount needs privileges and may fail, in which case arrange reports false and the case is
  // skipped. The size limit lowers only the soft limit.
  Case cases[] = {
      {"full file system", small, [&] { return ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") == 0; },
       [&] { ::umount(small.c_str()); }, "\"No space left on device (os error 28)\""},
      {"file size limit", root_,
       [&] {
         // Ignoring SIGXFSZ makes a write past the limit fail with error 27 instead of ending the
         // test process.
         std::signal(SIGXFSZ, SIG_IGN);
         rlimit low = saved;
         // At 48 KiB the 16 KiB old file can still be written, but the 96 KiB save cannot.
         low.rlim_cur = 48 << 10;
         return ::setrlimit(RLIMIT_FSIZE, &low) == 0;
       },
       [&] { ::setrlimit(RLIMIT_FSIZE, &saved); }, "\"File too large (os error 27)\""},
  };
  // Counts the cases that could be arranged; the test fails only if none could.
  int shown = 0;
  for (auto& c : cases) {
    if (!c.arrange()) {
      // errno still holds the failure of mount or setrlimit, because nothing that sets it runs in
      // between.
      std::cerr << "note: " << c.name << " cannot be arranged here: " << std::strerror(errno) << "\n";
      continue;
    }
    ++shown;
    const fs::path target = c.folder / "backup.vorlix";
    // The old file is written after arrange, so it lies on the mounted file system or under the
    // lowered limit, and it fits in either case.
    write(target, old_content);
    desktop().answer_next_dialog(DialogAnswer::pick({target}));
    auto answer = call("save_file_dialog", big_data);
    // The folder listing and the target's content are taken before restore, because unmounting
    // would hide what the small file system holds.
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(c.folder)) left.push_back(entry.path().filename());
    const std::string kept = read(target);
    c.restore();
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.json, c.answer) << c.name;
    EXPECT_TRUE(kept == old_content) << c.name << ": " << kept.size() << " bytes left";
    // Exactly one entry may be named backup.vorlix. Only the mounted folder must hold nothing
    // else; root_ also holds small-fs and the isolated user folders.
    EXPECT_EQ(std::count(left.begin(), left.end(), fs::path("backup.vorlix")), 1) << c.name;
    if (c.folder == small) {
      EXPECT_EQ(left.size(), 1u) << c.name;
    }
    for (const auto& name : left) EXPECT_FALSE(name.string().ends_with(".tmp")) << c.name << ": " << name;
  }
  EXPECT_GE(shown, 1);
}

// A save replaces the content of the file the user chose: an existing file keeps its permission bits, a link keeps
// pointing where it did and the file it names gets the bytes, and a link to a missing file creates that file.
TEST_F(FileDialogs, SaveKeepsPermissionsAndWritesThroughLinks) {
  const fs::path kept_mode = root_ / "mode.vorlix";
  write(kept_mode, "old");
  fs::permissions(kept_mode, fs::perms(0640));
  fs::create_directories(root_ / "real");
  const fs::path real = root_ / "real" / "target.vorlix";
  write(real, "old target");
  const fs::path link = root_ / "link.vorlix";
  fs::create_symlink("real/target.vorlix", link);
  const fs::path dangling = root_ / "dangling.vorlix";
  fs::create_symlink(root_ / "real" / "new.vorlix", dangling);

  struct Case {
    fs::path chosen;
    fs::path written;
    fs::perms mode;
  } cases[] = {
      {kept_mode, kept_mode, fs::perms(0640)},
      {link, real, fs::perms(0644)},
      {dangling, root_ / "real" / "new.vorlix", fs::perms(0666 & ~0022)},
      {root_ / std::string(250, 'n'), root_ / std::string(250, 'n'), fs::perms(0666 & ~0022)},
  };
  // A fixed umask of 022 makes the mode of newly created files predictable: 0666 & ~0022 is 0644,
  // as the last two cases expect.
  const mode_t umask_was = ::umask(0022);
  // Sets the link target's mode explicitly, because it was created before the umask was fixed.
  fs::permissions(real, fs::perms(0644));
  for (const auto& c : cases) {
    desktop().answer_next_dialog(DialogAnswer::pick({c.chosen}));
    // The answer is the path as chosen, which for a link is the link itself and not the file it
    // names.
    EXPECT_EQ(call("save_file_dialog", kSaveHi).json, quoted(c.chosen));
    EXPECT_EQ(read(c.written), "hi") << c.chosen;
    EXPECT_EQ(fs::status(c.written).permissions(), c.mode) << c.chosen;
  }
  ::umask(umask_was);
  // The links must still be links afterwards, and link must keep its relative text, so a save that
  // replaced a link by a regular file fails these checks.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "real/target.vorlix");
  EXPECT_TRUE(fs::is_symlink(dangling));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_ / "real")) ++entries;
  EXPECT_EQ(entries, 2u);  // target.vorlix and new.vorlix, nothing left over
}

// cannot_show makes the desktop fail to show the dialog. Both commands then answer the error text
// "channel closed", and the save writes nothing.
TEST_F(FileDialogs, ChannelClosedWhenTheDialogCannotBeShown) {
  for (const char* command : {"save_file_dialog", "open_file_dialog"}) {
    desktop().answer_next_dialog(DialogAnswer::cannot_show());
    // The first letter picks the arguments: the save's for "s", otherwise the open's.
    auto answer = call(command, command[0] == 's' ? kSaveHi : kOpen);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.json, "\"channel closed\"") << command;
  }
  EXPECT_FALSE(fs::exists(root_ / "backup.vorlix"));
}

// Each malformed argument set is refused naming the first bad key in the command's order. For
// example, defaultName is reported missing before filterName, even though filterName has the wrong
// type. A value of 256 is refused as outside a byte.
TEST_F(FileDialogs, ArgumentsAreReadInOrderBeforeAnyDialogOpens) {
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  } cases[] = {
      {"save_file_dialog", R"({"data":"hi","defaultName":"x","filterName":"V","filterExt":"v"})",
       "\"invalid args `data` for command `save_file_dialog`: invalid type: string \\\"hi\\\", expected a sequence\""},
      {"save_file_dialog", R"({"data":[256],"defaultName":"x","filterName":"V","filterExt":"v"})",
       "\"invalid args `data` for command `save_file_dialog`: invalid value: integer `256`, expected u8\""},
      {"save_file_dialog", R"({"data":[],"filterName":1})",
       "\"invalid args `defaultName` for command `save_file_dialog`: command save_file_dialog missing required key "
       "defaultName\""},
      {"save_file_dialog", R"({"data":[],"defaultName":"x","filterName":"V"})",
       "\"invalid args `filterExt` for command `save_file_dialog`: command save_file_dialog missing required key "
       "filterExt\""},
      {"open_file_dialog", R"({"filterExt":"v"})",
       "\"invalid args `filterName` for command `open_file_dialog`: command open_file_dialog missing required key "
       "filterName\""},
      {"open_file_dialog", R"({"filterName":"V","filterExt":null})",
       "\"invalid args `filterExt` for command `open_file_dialog`: invalid type: null, expected a string\""},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.json, c.answer) << c.args;
  }
  // A raw bytes payload instead of a JSON object is refused at the first key as well.
  EXPECT_EQ(app_->call_bytes("main", "open_file_dialog", {1}).json,
            "\"invalid args `filterName` for command `open_file_dialog`: command open_file_dialog expected a value for "
            "key filterName but the IPC call used a bytes payload\"");
  // None of these refusals opened a dialog, so the desktop recorded none.
  EXPECT_TRUE(desktop().dialogs().empty());
}

// The user may move to another folder and change name and extension. The save writes where the
// user chose, answers that path, and creates nothing under the proposed name.
TEST_F(FileDialogs, AnswersThePathTheUserFinallyChose) {
  fs::create_directories(root_ / "other");
  const fs::path chosen = root_ / "other" / "renamed.bin";
  desktop().answer_next_dialog(DialogAnswer::pick({chosen}));
  EXPECT_EQ(call("save_file_dialog", kSaveHi).json, quoted(chosen));
  EXPECT_EQ(read(chosen), "hi");
  EXPECT_FALSE(fs::exists(root_ / "backup.vorlix"));
}

// More dialogs open than the runtime has workers: none holds a thread, other task commands are still answered, and
// each dialog's answer reaches its own call.
TEST_F(FileDialogs, DialogsOpenAtOnceEachGetTheirOwnAnswer) {
  // invoke starts each call without waiting for it. Three saves of one byte each, 48, 49 and 50,
  // are then open at once against two workers.
  std::vector<std::future<shell::headless::Answer>> saves;
  for (int i = 0; i < 3; ++i) {
    const std::string args =
        R"({"data":[)" + std::to_string(48 + i) + R"(],"defaultName":"x","filterName":"V","filterExt":"v"})";
    saves.push_back(desktop().invoke("main", "save_file_dialog", args));
  }
  // Waits until the desktop shows all three dialogs. The battery command after it must still be
  // answered while all three stay open.
  ASSERT_TRUE(desktop().wait_open_dialogs(3));
  EXPECT_EQ(call("is_android_battery_optimized", "{}").json, "false");

  // Answered in reverse order of opening; the dialogs' ids follow the order in which the calls reached the desktop.
  const auto shown = desktop().dialogs();
  ASSERT_EQ(shown.size(), 3u);
  // Dialog i gets file i, answered from the last to the first, so each answer has to be routed by
  // dialog id rather than by order.
  for (int i = 2; i >= 0; --i)
    desktop().answer_dialog(shown[i].id, DialogAnswer::pick({root_ / ("file" + std::to_string(i))}));
  // Each call is answered with a file of its own, which holds that call's one byte.
  std::set<std::string> answered;
  for (std::size_t i = 0; i < saves.size(); ++i) {
    const std::string answer = test_support::wait(std::move(saves[i])).json;
    // A quoted path is longer than its two quotes; the substr below strips them to read the file.
    ASSERT_GT(answer.size(), 2u) << answer;
    answered.insert(answer);
    // Byte 48 + i is the character '0' + i, so the file answered to save i must hold exactly that
    // one character.
    EXPECT_EQ(read(answer.substr(1, answer.size() - 2)), std::string(1, static_cast<char>('0' + i))) << answer;
  }
  // Three distinct paths mean no two calls received the same dialog's answer.
  EXPECT_EQ(answered.size(), 3u);
}

}  // namespace
