/*
 * Runs the fs plugin inside a running app with two windows and checks its commands against the
 * program's own file access scope. PageAuthority admits local pages and gives that scope to the fs
 * plugin. Before starting the app, the FsCommands fixture builds an isolated tree under a fresh
 * root: the application's config and data folders, a profile folder, an outside folder and a
 * symlink. Tests call commands with JSON arguments and compare the JSON answer text, using text_of
 * to unwrap error strings. They cover reading and writing, folders, handles kept per page with
 * their limit and release, path and argument checks, and a blocked read.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string_view>
#include <thread>

#include "shell/core/access.hpp"
#include "shell/plugins/fs/fs_plugin.hpp"
#include "src/config/file_scope.hpp"
#include "tests/support/running_app.hpp"

namespace {

namespace stdfs = std::filesystem;
using shell::Json;
using test_support::Answer;
using test_support::RunningApp;

// Admits the application's own pages to every shell command and gives the program's scope to "fs".
class PageAuthority final : public shell::AccessAuthority {
 public:
  // Ignores the command and plugin names and decides on the caller's origin alone.
  bool admits(std::string_view, std::string_view, std::string_view, const shell::CallerOrigin& origin) const override {
    return origin.local();
  }
  bool app_commands_checked() const override { return false; }
  // Only "fs" gets a scope; any other plugin receives nullptr. The pointer refers to `scope_`, so
  // it is valid only while this authority lives.
  const Json* plugin_scope(std::string_view plugin) const override { return plugin == "fs" ? &scope_ : nullptr; }

 private:
  // Built from the program's real scope, so the tests check the shipped rules.
  Json scope_ = vorlix_lib::file_access_scope();
};

// The default window (called "main" in every call) plus "other", which the handle tests use to
// show that one page cannot reach another page's handles; load_page later reloads `frontend_url`.
shell::AppContext context() {
  shell::AppContext ctx;
  ctx.config.identity = {"Vorlix", "1.0.0", "de.vorlix.companion"};
  ctx.config.windows.push_back(shell::WindowConfig{});
  shell::WindowConfig other;
  other.label = "other";
  ctx.config.windows.push_back(other);
  ctx.config.frontend_url = "https://app.example.test/";
  ctx.authority = std::make_shared<PageAuthority>();
  return ctx;
}

shell::Builder builder() {
  shell::Builder b;
  b.plugin(shell::plugins::fs_plugin());
  return b;
}

// Error answers arrive as JSON strings, and this returns their bare text; any other answer comes
// back as its JSON text, so "\"forbidden path: /x\"" becomes forbidden path: /x while "true" stays
// true.
std::string text_of(const Answer& a) {
  auto v = Json::parse(a.json);
  return v.is_string() ? v.get<std::string>() : a.json;
}

struct FsCommands : ::testing::Test {
  void SetUp() override {
    // `roaming` and `local` are the application's config and data folders under the isolated root.
    root = test_support::isolate_user_folders();
    roaming = root / "config" / "de.vorlix.companion";
    local = root / "data" / "de.vorlix.companion";
    stdfs::create_directories(roaming / "sub");
    stdfs::create_directories(local / "logs");
    stdfs::create_directories(local / "EBWebView" / "Default");
    stdfs::create_directories(root / "outside");
    std::ofstream(roaming / "desktop-prefs.json") << "{}";
    std::ofstream(local / "logs" / "vorlix.log") << "started\n";
    std::ofstream(root / "outside" / "secret.txt") << "secret";
    // The link lets read_dir report isSymlink apart from isFile.
    stdfs::create_symlink(roaming / "desktop-prefs.json", roaming / "prefs-link");
    // Started only after the tree exists.
    app = std::make_unique<RunningApp>(builder(), context());
    ASSERT_TRUE(app->running()) << app->build_error();
  }

  Answer fs(const std::string& command, const Json& args) {
    return app->call("main", "plugin:fs|" + command, args.dump());
  }
  // `options` is added only when given, so a call without it tests the command's defaults.
  static Json with_path(const stdfs::path& p, Json options = nullptr) {
    Json args = {{"path", p.string()}};
    if (!options.is_null()) args["options"] = std::move(options);
    return args;
  }

  stdfs::path root, roaming, local;
  std::unique_ptr<RunningApp> app;
};

TEST_F(FsCommands, TheFoldersThemselvesExistAndList) {
  EXPECT_EQ(fs("exists", with_path(roaming)).json, "true");
  EXPECT_EQ(fs("exists", with_path(local / "EBWebView")).json, "true");
  EXPECT_EQ(fs("exists", with_path(local / "nothing-here")).json, "false");

  auto listed = fs("read_dir", with_path(roaming));
  ASSERT_TRUE(listed.ok) << listed.json;
  std::set<std::string> entries;
  for (const auto& e : Json::parse(listed.json))
    entries.insert(e["name"].get<std::string>() + (e["isDirectory"].get<bool>() ? "/" : "") +
                   (e["isFile"].get<bool>() ? " file" : "") + (e["isSymlink"].get<bool>() ? " link" : ""));
  EXPECT_EQ(entries, (std::set<std::string>{"desktop-prefs.json file", "prefs-link link", "sub/"}));

  // The profile folder lists; what is inside it stays out of reach.
  auto profile = fs("read_dir", with_path(local / "EBWebView"));
  // The profile folder's own listing is allowed, while anything below it is refused.
  EXPECT_EQ(profile.json, R"([{"name":"Default","isDirectory":true,"isFile":false,"isSymlink":false}])");
  EXPECT_EQ(text_of(fs("read_dir", with_path(local / "EBWebView" / "Default"))),
            "forbidden path: " + (local / "EBWebView" / "Default").string());

  // A relative path with a baseDir; the single log file in the answer shows that it resolved to
  // local's logs folder.
  auto logs = fs("read_dir", {{"path", "logs"}, {"options", {{"baseDir", 15}}}});
  EXPECT_EQ(logs.json, R"([{"name":"vorlix.log","isDirectory":false,"isFile":true,"isSymlink":false}])");
}

TEST_F(FsCommands, WholeFilesWrittenAndRead) {
  const auto file = local / "notes.txt";
  // A plain write_file replaces the file and append extends it: hi, then hi!, then x after the
  // next plain write.
  EXPECT_EQ(fs("write_file", {{"path", file.string()}, {"data", {104, 105}}}).json, "null");
  EXPECT_EQ(fs("read_file", with_path(file)).json, "[104,105]");
  EXPECT_EQ(fs("read_text_file", with_path(file)).json, "\"hi\"");
  EXPECT_EQ(fs("write_file", {{"path", file.string()}, {"data", {33}}, {"options", {{"append", true}}}}).json, "null");
  EXPECT_EQ(fs("read_text_file", with_path(file)).json, "\"hi!\"");
  EXPECT_EQ(fs("write_file", {{"path", file.string()}, {"data", {120}}}).json, "null");
  EXPECT_EQ(fs("read_text_file", with_path(file)).json, "\"x\"");

  // createNew refuses a file that exists, and create false refuses a missing file without making
  // it; the OS error text is passed through.
  EXPECT_EQ(text_of(fs("write_file", {{"path", file.string()}, {"data", {1}}, {"options", {{"createNew", true}}}})),
            "failed to open file at path: " + file.string() + " with error: File exists (os error 17)");
  const auto missing = local / "missing.txt";
  EXPECT_EQ(text_of(fs("write_file", {{"path", missing.string()}, {"data", {1}}, {"options", {{"create", false}}}})),
            "failed to open file at path: " + missing.string() + " with error: No such file or directory (os error 2)");
  EXPECT_FALSE(stdfs::exists(missing));

  // Relative to a base folder, and text that is not UTF-8.
  EXPECT_EQ(fs("write_file", {{"path", "raw.bin"}, {"data", {0x61, 0xFF, 0x62}}, {"options", {{"baseDir", 17}}}}).json,
            "null");
  EXPECT_EQ(fs("read_text_file", {{"path", "logs/raw.bin"}, {"options", {{"baseDir", 16}}}}).json, "\"a\uFFFDb\"");
}

TEST_F(FsCommands, FoldersMade) {
  EXPECT_EQ(fs("mkdir", with_path(local / "a" / "b" / "c", {{"recursive", true}})).json, "null");
  EXPECT_TRUE(stdfs::is_directory(local / "a" / "b" / "c"));
  // A recursive mkdir on an existing folder succeeds; a plain one fails with os error 17.
  EXPECT_EQ(fs("mkdir", with_path(local / "a" / "b" / "c", {{"recursive", true}})).json, "null");
  EXPECT_EQ(text_of(fs("mkdir", with_path(local / "a"))),
            "failed to create directory at path: " + (local / "a").string() + " with error: File exists (os error 17)");
  EXPECT_EQ(fs("mkdir", with_path(roaming / "single", {{"mode", 0700}})).json, "null");
  struct stat st {};
  ASSERT_EQ(::stat((roaming / "single").c_str(), &st), 0);
  // Masked with 0777 so that the file type bits drop out of the comparison.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The application folder in other letter case is another folder on this disk, outside the scope.
  const auto beside = root / "data" / "DE.VORLIX.COMPANION";
  // Letter case counts in the scope here, and the refusal comes before anything is created.
  EXPECT_EQ(text_of(fs("mkdir", with_path(beside / "x", {{"recursive", true}}))),
            "forbidden path: " + (beside / "x").string());
  EXPECT_FALSE(stdfs::exists(beside));
}

TEST_F(FsCommands, HandlesFromOpenAndTheLineReader) {
  const auto file = local / "handle.txt";
  // open answers a resource id as JSON; write answers the number of bytes written.
  auto rid = fs("open", with_path(file, {{"write", true}, {"create", true}}));
  ASSERT_TRUE(rid.ok) << rid.json;
  EXPECT_EQ(fs("write", {{"rid", Json::parse(rid.json)}, {"data", {111, 110, 101, 13, 10, 116, 119, 111}}}).json, "8");
  EXPECT_EQ(fs("write", {{"rid", Json::parse(rid.json)}, {"data", {10, 10, 108, 97, 115, 116}}}).json, "6");
  // After a close through the resources plugin, the same rid is refused.
  EXPECT_EQ(app->call("main", "plugin:resources|close", R"({"rid":)" + rid.json + "}").json, "null");
  EXPECT_EQ(text_of(fs("write", {{"rid", Json::parse(rid.json)}, {"data", {1}}})), "resource id is invalid");

  auto lines = fs("read_text_file_lines", with_path(file));
  ASSERT_TRUE(lines.ok) << lines.json;
  std::vector<std::string> read;
  // Six reads over four lines: the reader strips both \r\n and \n, keeps the empty line, and once
  // past the end keeps answering [null,true].
  for (int i = 0; i < 6; ++i) read.push_back(fs("read_text_file_lines_next", {{"rid", Json::parse(lines.json)}}).json);
  EXPECT_EQ(read, (std::vector<std::string>{R"(["one",false])", R"(["two",false])", R"(["",false])",
                                            R"(["last",false])", "[null,true]", "[null,true]"}));
  // A line reader is not a file to write to.
  EXPECT_EQ(text_of(fs("write", {{"rid", Json::parse(lines.json)}, {"data", {1}}})), "resource id is invalid");

  // Without options open only reads, so the write fails in the OS with os error 9.
  auto reading = fs("open", with_path(file));
  ASSERT_TRUE(reading.ok);
  EXPECT_EQ(text_of(fs("write", {{"rid", Json::parse(reading.json)}, {"data", {1}}})),
            "Bad file descriptor (os error 9)");
  // truncate without write or append is refused before the OS is asked.
  EXPECT_EQ(text_of(fs("open", with_path(file, {{"truncate", true}}))),
            "failed to open file at path: " + file.string() +
                " with error: creating or truncating a file requires write or append access");
  auto appending = fs("open", with_path(file, {{"append", true}}));
  // The appended byte lands after "last", as the read below shows.
  EXPECT_EQ(fs("write", {{"rid", Json::parse(appending.json)}, {"data", {33}}}).json, "1");
  EXPECT_EQ(fs("read_text_file", with_path(file)).json, "\"one\\r\\ntwo\\n\\nlast!\"");
  EXPECT_EQ(text_of(fs("open", with_path(file, {{"write", true}, {"createNew", true}}))),
            "failed to open file at path: " + file.string() + " with error: File exists (os error 17)");
}

// How many descriptors of this process are open on `file` now.
int open_descriptors(const stdfs::path& file) {
  int n = 0;
  for (const auto& fd : stdfs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (stdfs::read_symlink(fd.path(), ec) == file) ++n;
  }
  return n;
}

// Handles belong to the page load that opened them: another page cannot use or close them, and they are released
// (their descriptors closed) when their page reloads or their window goes.
TEST_F(FsCommands, HandlesBelongToTheirPageAndGoWithIt) {
  const auto file = local / "owned.txt";
  std::ofstream(file) << "line\n";
  auto call = [&](const std::string& label, const std::string& command, const Json& args) {
    return app->call(label, command, args.dump());
  };
  auto open_in = [&](const std::string& label) {
    auto a = call(label, "plugin:fs|open", with_path(file, {{"write", true}}));
    EXPECT_TRUE(a.ok) << a.json;
    return Json::parse(a.json);
  };
  const Json main_file = open_in("main");
  auto reader = call("main", "plugin:fs|read_text_file_lines", with_path(file));
  ASSERT_TRUE(reader.ok) << reader.json;
  const Json main_lines = Json::parse(reader.json);
  const Json other_file = open_in("other");
  // Main's open handle, main's line reader and other's open handle.
  EXPECT_EQ(open_descriptors(file), 3);

  // Each use runs in one window, often with a rid from the other; a foreign rid gets the same
  // answer as an unknown one, and a foreign close fails too.
  struct Use {
    const char* label;
    const char* command;
    Json args;
    const char* answer;
  } uses[] = {
      {"other", "plugin:fs|write", {{"rid", main_file}, {"data", {1}}}, "\"resource id is invalid\""},
      {"other", "plugin:fs|read_text_file_lines_next", {{"rid", main_lines}}, "\"resource id is invalid\""},
      {"other", "plugin:resources|close", {{"rid", main_file}}, "\"resource id is invalid\""},
      {"main", "plugin:resources|close", {{"rid", other_file}}, "\"resource id is invalid\""},
      {"main", "plugin:fs|read_text_file_lines_next", {{"rid", main_lines}}, R"(["line",false])"},
      {"other", "plugin:fs|write", {{"rid", other_file}, {"data", {120}}}, "1"},
  };
  for (const auto& u : uses) EXPECT_EQ(call(u.label, u.command, u.args).json, u.answer) << u.label << " " << u.command;
  // The refused closes released nothing.
  EXPECT_EQ(open_descriptors(file), 3);

  app->desktop().load_page("main", "https://app.example.test/");
  ASSERT_TRUE(app->desktop().wait_loaded("main"));
  app->settle();
  // The reload released both of main's handles; the handle held by other stays open and usable.
  EXPECT_EQ(open_descriptors(file), 1);
  EXPECT_EQ(call("main", "plugin:fs|write", {{"rid", main_file}, {"data", {1}}}).json, "\"resource id is invalid\"");
  EXPECT_EQ(call("other", "plugin:fs|write", {{"rid", other_file}, {"data", {121}}}).json, "1");

  // The future gives false, which here means the window closed.
  EXPECT_FALSE(app->desktop().request_close("other").get());  // closed, not prevented
  // The window goes on the main thread after the close is decided: wait for its Destroyed event to be handled.
  for (int i = 0; i < 200 && open_descriptors(file) != 0; ++i) {
    app->settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(open_descriptors(file), 0);
}

// A page holds a bounded number of handles: past the limit it is told so, closing one makes room, and another
// page's handles do not count.
TEST_F(FsCommands, APageHoldsABoundedNumberOfHandles) {
  const auto file = local / "many.txt";
  std::ofstream(file) << "x";
  std::vector<Json> held;
  // Fills main up to exactly kPerPageLimit handles.
  for (std::size_t i = 0; i < shell::ResourceTable::kPerPageLimit; ++i) {
    auto a = fs("open", with_path(file));
    ASSERT_TRUE(a.ok) << i << ": " << a.json;
    held.push_back(Json::parse(a.json));
  }
  const std::string refused = shell::ResourceTable::limit_text();
  // Both kinds of handle are refused with the same text, and no descriptor is opened for them.
  EXPECT_EQ(text_of(fs("open", with_path(file))), refused);
  EXPECT_EQ(text_of(fs("read_text_file_lines", with_path(file))), refused);
  EXPECT_EQ(open_descriptors(file), static_cast<int>(held.size()));
  // Other's handle does not count against main's limit.
  EXPECT_TRUE(app->call("other", "plugin:fs|open", with_path(file).dump()).ok);

  // Closing one handle frees the slot that the line reader then takes.
  EXPECT_EQ(app->call("main", "plugin:resources|close", Json{{"rid", held.back()}}.dump()).json, "null");
  EXPECT_TRUE(fs("read_text_file_lines", with_path(file)).ok);
}

TEST_F(FsCommands, EveryPathCommandChecksItsPath) {
  const auto outside = root / "outside" / "made-here";
  const std::string refused = "forbidden path: " + outside.string();
  // mkdir, open and write_file would create the path if allowed; the check after the loop shows
  // that nothing was made.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"exists", with_path(outside)},
      {"mkdir", with_path(outside, {{"recursive", true}})},
      {"open", with_path(outside, {{"write", true}, {"create", true}})},
      {"read_dir", with_path(outside)},
      {"read_file", with_path(outside)},
      {"read_text_file", with_path(outside)},
      {"read_text_file_lines", with_path(outside)},
      {"write_file", {{"path", outside.string()}, {"data", {1}}}},
  };
  for (const auto& [command, args] : calls) {
    auto a = fs(command, args);
    EXPECT_FALSE(a.ok) << command;
    EXPECT_EQ(text_of(a), refused) << command;
  }
  EXPECT_FALSE(stdfs::exists(outside));
  EXPECT_EQ(text_of(fs("read_file", with_path(root / "outside" / "secret.txt"))),
            "forbidden path: " + (root / "outside" / "secret.txt").string());
  // A path with ".." is refused as an argument error before any scope check, although it would
  // lead to the outside file.
  EXPECT_EQ(text_of(fs("read_file", with_path(local / ".." / ".." / "outside" / "secret.txt"))),
            "invalid args `path` for command `read_file`: cannot traverse directory, rewrite the path without the use "
            "of `../`");
  EXPECT_EQ(text_of(fs("read_text_file", {{"path", "file://" + (local / "logs" / "vorlix.log").string()}})),
            "started\n");

  // The system would take a path only up to a NUL, so the cut path's file would be read or written instead.
  const std::string cut = (local / "logs" / "vorlix.log").string();
  // Each call is refused as an argument error, and nul.txt is never created.
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"read_text_file", with_path(cut + std::string(1, '\0') + ".other")},
           {"write_file", {{"path", (local / "nul.txt").string() + std::string("\0.x", 3)}, {"data", {1}}}},
           {"exists", with_path(std::string(1, '\0'))},
       }) {
    EXPECT_EQ(text_of(fs(command, args)),
              "invalid args `path` for command `" + command + "`: a path cannot contain a NUL character")
        << command;
  }
  EXPECT_FALSE(stdfs::exists(local / "nul.txt"));
}

TEST_F(FsCommands, PicksMadeByOtherPluginsCount) {
  const auto secret = root / "outside" / "secret.txt";
  EXPECT_FALSE(fs("read_text_file", with_path(secret)).ok);
  // PickedPathScope is app state that other plugins can fill; a file allowed there becomes
  // readable through fs.
  auto* picked = app->app().state<shell::plugins::fs::PickedPathScope>();
  ASSERT_NE(picked, nullptr);
  picked->allow_file(secret);
  EXPECT_EQ(fs("read_text_file", with_path(secret)).json, "\"secret\"");
}

TEST_F(FsCommands, ArgumentErrors) {
  // Argument errors name the argument and the command.
  EXPECT_EQ(text_of(fs("exists", Json::object())),
            "invalid args `path` for command `exists`: command exists missing required key path");
  EXPECT_EQ(text_of(fs("exists", {{"path", 5}})),
            "invalid args `path` for command `exists`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(text_of(fs("exists", with_path(local, {{"baseDir", "15"}}))),
            "invalid args `options` for command `exists`: `baseDir`: invalid type: string \"15\", expected an unsigned "
            "integer up to 65535");
  EXPECT_EQ(text_of(fs("mkdir", {{"path", local.string()}, {"options", 3}})),
            "invalid args `options` for command `mkdir`: invalid type: integer `3`, expected a map");
  EXPECT_EQ(text_of(fs("write_file", {{"path", (local / "x").string()}, {"data", "abc"}})),
            "invalid args `data` for command `write_file`: invalid type: string \"abc\", expected a sequence");
  // An id that was never given out.
  EXPECT_EQ(text_of(fs("read_text_file_lines_next", {{"rid", 999}})), "resource id is invalid");
  // Commands the pages are not given do not exist here.
  EXPECT_EQ(text_of(fs("remove", with_path(local / "logs"))), "Command plugin:fs|remove not found");
}

TEST_F(FsCommands, ABlockedReadHoldsUpNothingElse) {
  const auto fifo = local / "pipe";
  // The FIFO makes read_file block until a writer opens it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading waits for a writer.
  auto blocked = app->desktop().invoke("main", "plugin:fs|read_file", with_path(fifo).dump());
  EXPECT_EQ(fs("exists", with_path(roaming)).json, "true");
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  // Writing "ab" and closing gives the reader its bytes and then end of file.
  ASSERT_EQ(::write(writer, "ab", 2), 2);
  ::close(writer);
  auto answer = test_support::wait(std::move(blocked));
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "[97,98]");
}

}  // namespace
