/*
 * Exercises find_vorlix_file_in_args, which scans command-line arguments for the first readable
 * regular file with the backup extension and returns its name and bytes; it also covers debug_list
 * and serialize_pending_import. Each Scan test runs in a fresh temporary folder that is also the
 * current directory, so relative arguments resolve there, and the folder is removed afterwards.
 * LogCapture replaces the log sinks with one that writes level and message into a string stream,
 * so tests can check which arguments were warned about. Cases cover quoting, whitespace, file
 * URLs, extension case, non-regular files and relative paths resolved against a given folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "shell/core/log.hpp"
#include "src/lib/pending_import.hpp"

namespace {

namespace fs = std::filesystem;
using vorlix_lib::find_vorlix_file_in_args;
using namespace std::chrono_literals;

// Captures what the scan logs while it lives.
class LogCapture {
 public:
  // Installs the forwarding sink and the info level, so both the info and the warning lines of the
  // scan reach out. On destruction only the stream pointer is cleared, and the sink then drops
  // messages.
  LogCapture() {
    shell::log::set_sinks({std::make_shared<Forward>()});
    shell::log::set_level(spdlog::level::info);
    current() = &out;
  }
  ~LogCapture() { current() = nullptr; }
  std::ostringstream out;

 private:
  // A single pointer shared by every capture and by the sink. Only the newest capture receives
  // lines.
  static std::ostringstream*& current() {
    static std::ostringstream* stream = nullptr;
    return stream;
  }
  struct Forward final : spdlog::sinks::base_sink<std::mutex> {
    // Writes each message as "[level] text" on its own line, which the tests search for, such as
    // "[warning] ... path: missing.vorlix" followed by a newline.
    void sink_it_(const spdlog::details::log_msg& msg) override {
      if (auto* c = current())
        *c << "[" << spdlog::level::to_string_view(msg.level).data() << "] "
           << std::string_view(msg.payload.data(), msg.payload.size()) << "\n";
    }
    void flush_() override {}
  };
};

class Scan : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id, so test processes running in parallel do not share
    // it.
    dir_ = fs::temp_directory_path() / ("vorlix-scan-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  // The old working directory is restored before the folder is removed, so the process never
  // stands in a deleted folder.
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  // Creates any parent folders first, so names like host/share/x.vorlix work, and returns the
  // absolute path.
  fs::path file(const std::string& name, const std::string& content) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return dir_ / name;
  }
  fs::path dir_, old_cwd_;
};

TEST_F(Scan, FindsTheFirstReadableBackupInAnyWriting) {
  const auto abs = file("Backup.VorLix", "abc").string();
  file("second.vorlix", "2");
  file(" spaced.vorlix", "s");
  file("host/share/x.vorlix", "h");
  struct Case {
    std::vector<std::string> args;
    std::string name;  // "" for none
    std::string data;
  } cases[] = {
      {{"/prog", abs}, "Backup.VorLix", "abc"},
      {{"/prog", "\"" + abs + "\""}, "Backup.VorLix", "abc"},
      {{"/prog", "\"'" + abs + "'\""}, "Backup.VorLix", "abc"},
      {{"/prog", "\u00a0 \t" + abs + "\u3000\n"}, "Backup.VorLix", "abc"},
      {{"/prog", "\" spaced.vorlix\""}, " spaced.vorlix", "s"},
      {{"/prog", "file://" + abs}, "Backup.VorLix", "abc"},
      {{"/prog", "file:///" + abs.substr(1)}, "Backup.VorLix", "abc"},
      {{"/prog", "file://host/share/x.vorlix"}, "x.vorlix", "h"},
      {{"/prog", "second.vorlix", abs}, "second.vorlix", "2"},
      {{"/prog", "--minimized", abs}, "Backup.VorLix", "abc"},
  };
  for (const auto& c : cases) {
    auto found = find_vorlix_file_in_args(c.args);
    ASSERT_TRUE(found) << c.args[1];
    EXPECT_EQ(found->filename, c.name);
    EXPECT_EQ(std::string(found->data.begin(), found->data.end()), c.data);
  }
}

// These files all exist, yet names with no stem, a further suffix, a leading dash or a longer
// extension are skipped, along with empty, quoted-empty and option arguments. None of them is
// warned about.
TEST_F(Scan, IgnoresWhatIsNoBackupWithoutALogLine) {
  file(".vorlix", "dot");
  file("x.vorlix.bak", "bak");
  file("-dash.vorlix", "dash");
  file("ab.vorlix2", "long");
  LogCapture log;
  EXPECT_FALSE(find_vorlix_file_in_args(
      {"/prog", ".vorlix", "x.vorlix.bak", "-dash.vorlix", "ab.vorlix2", "..", "", "\"\"", "--minimized"}));
  EXPECT_EQ(log.out.str().find("[warning]"), std::string::npos) << log.out.str();
}

// A missing file, a file URL whose path keeps %20 as written, and a folder are each warned about
// and skipped. The empty good.vorlix is still found, and its empty data serializes as [].
TEST_F(Scan, AnUnreadableBackupIsWarnedAndTheScanGoesOn) {
  file("good.vorlix", "");
  fs::create_directories(dir_ / "folder.vorlix");
  LogCapture log;
  auto found =
      find_vorlix_file_in_args({"/prog", "missing.vorlix", "file:///tmp/%20x.vorlix", "folder.vorlix", "good.vorlix"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->filename, "good.vorlix");
  EXPECT_TRUE(found->data.empty());
  EXPECT_EQ(vorlix_lib::serialize_pending_import(*found), R"({"filename":"good.vorlix","data":[]})");
  const std::string text = log.out.str();
  // The info line lists the arguments in the debug_list form tested below.
  EXPECT_NE(text.find("[info] [find_vorlix_file_in_args] Evaluating args: [\"/prog\", \"missing.vorlix\","),
            std::string::npos);
  EXPECT_NE(text.find("[warning] [find_vorlix_file_in_args] Found .vorlix extension but failed to read file at "
                      "path: missing.vorlix\n"),
            std::string::npos);
  EXPECT_NE(text.find("failed to read file at path: /tmp/%20x.vorlix\n"), std::string::npos);
  EXPECT_NE(text.find("failed to read file at path: folder.vorlix\n"), std::string::npos);
  EXPECT_NE(text.find("[info] [find_vorlix_file_in_args] Successfully read .vorlix file: good.vorlix (0 bytes)"),
            std::string::npos);
}

// Only regular files are backups: a FIFO would block the start until a writer came, a device reads as empty.
TEST_F(Scan, OnlyRegularFilesAreTakenAndNoneBlocks) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo.vorlix").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir_ / "device.vorlix");
  fs::create_symlink(dir_ / "good.vorlix", dir_ / "link.vorlix");
  file("good.vorlix", "g");
  LogCapture log;
  // The scan runs on its own thread, so a blocked open can be caught with a timeout instead of
  // hanging the test.
  auto scan = std::async(std::launch::async, [] {
    return find_vorlix_file_in_args({"/prog", "fifo.vorlix", "device.vorlix", "link.vorlix"});
  });
  if (scan.wait_for(5s) != std::future_status::ready) {
    // Let the blocked open go before failing, so that the test can end.
    const int writer = ::open((dir_ / "fifo.vorlix").c_str(), O_WRONLY | O_NONBLOCK);
    ::close(writer);
    // Once the write end has been opened, the scan thread can finish, and it is joined before FAIL
    // returns.
    scan.wait();
    FAIL() << "the scan blocked on a FIFO";
  }
  auto found = scan.get();
  ASSERT_TRUE(found);
  // A link to a regular file counts. It is reported by the link's own name, not the target's.
  EXPECT_EQ(found->filename, "link.vorlix");
  EXPECT_EQ(std::string(found->data.begin(), found->data.end()), "g");
  const std::string text = log.out.str();
  for (const char* name : {"fifo.vorlix", "device.vorlix"})
    EXPECT_NE(text.find(std::string("failed to read file at path: ") + name + "\n"), std::string::npos) << name;
}

// A later start's relative path names a file where that start was begun, not where this instance runs.
TEST_F(Scan, RelativePathsOfALaterStartAreTakenInItsFolder) {
  // The same name exists in two folders. A relative argument, bare, as a file URL or quoted, must
  // resolve against there, which is passed as the scan's second argument; an absolute argument
  // ignores it.
  file("Notes.vorlix", "running instance's folder");
  const fs::path there = dir_ / "elsewhere";
  fs::create_directories(there / "sub");
  std::ofstream(there / "sub" / "Notes.vorlix") << "later start's folder";
  for (const std::string arg : {"sub/Notes.vorlix", "file://sub/Notes.vorlix", "\"sub/Notes.vorlix\""}) {
    auto found = find_vorlix_file_in_args({"/prog", arg}, there);
    ASSERT_TRUE(found) << arg;
    EXPECT_EQ(found->filename, "Notes.vorlix");
    EXPECT_EQ(std::string(found->data.begin(), found->data.end()), "later start's folder") << arg;
  }
  auto absolute = find_vorlix_file_in_args({"/prog", (dir_ / "Notes.vorlix").string()}, there);
  ASSERT_TRUE(absolute);
  EXPECT_EQ(std::string(absolute->data.begin(), absolute->data.end()), "running instance's folder");
}

TEST(DebugList, QuotesAndEscapesEachArgument) {
  EXPECT_EQ(vorlix_lib::debug_list({}), "[]");
  EXPECT_EQ(vorlix_lib::debug_list({"C:\\a b", "say \"hi\"", "tab\there\n", std::string("nul\0x\x1b", 6), "ü"}),
            R"(["C:\\a b", "say \"hi\"", "tab\there\n", "nul\0x\u{1b}", "ü"])");
}

// The JSON is compact with no spaces: a quote in the name is escaped and the bytes form an array
// of numbers.
TEST(PendingImportJson, IsCompactWithEscapedName) {
  vorlix_lib::PendingImport file{"a\"b.vorlix", {0, 128, 255}};
  EXPECT_EQ(vorlix_lib::serialize_pending_import(file), R"({"filename":"a\"b.vorlix","data":[0,128,255]})");
}

}  // namespace
