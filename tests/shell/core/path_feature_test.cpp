/*
 * Checks the pure path rules (normalizing, joining, resolving, and splitting a path into its
 * parts) and the reading of a user-dirs file. It then drives the same rules through the running
 * app's plugin:path commands. The PathFeature fixture points HOME and the config folder into a
 * private root before the app is built, so each folder that resolve_directory answers can be
 * predicted from that root. Command answers are JSON text, so expected paths and refusal messages
 * carry their own quotes.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "shell/core/path_rules.hpp"
#include "shell/core/user_dirs.hpp"
#include "tests/support/running_app.hpp"

namespace {

namespace pr = shell::path_rules;

// Each ".." cancels the part before it. At the root a ".." is dropped ("/../a" gives "/a"), but a
// relative path keeps the ones it cannot cancel ("a/../.." gives ".."). A trailing slash survives,
// so "a/../" gives "./", and the empty path becomes ".".
TEST(PathRules, NormalizeJoinAndResolve) {
  const std::pair<const char*, const char*> normalized[] = {
      {"", "."},       {"/", "/"},        {"//a//b/", "/a/b/"},     {"/a/./b/../c", "/a/c"},
      {"/../a", "/a"}, {"a/../..", ".."}, {"../../a", "../../a"},   {"a/..", "."},
      {"a/../", "./"}, {"./", "./"},      {"a/b/c/../../d", "a/d"}, {"/a/b/..", "/a"},
  };
  for (auto [in, out] : normalized) EXPECT_EQ(pr::normalize(in), out) << in;

  // join does not restart at an absolute part, so {"a", "/b"} gives "a/b". No parts, or only empty
  // ones, give ".".
  const std::pair<std::vector<std::string>, const char*> joined[] = {
      {{}, "."}, {{"", ""}, "."}, {{"/a", "b", "../c"}, "/a/c"}, {{"a", "/b"}, "a/b"}, {{"a/", "b/"}, "a/b/"},
  };
  for (const auto& [in, out] : joined) EXPECT_EQ(pr::join(in), out);

  // resolve starts from the base, restarts at each absolute part and drops a trailing slash:
  // {"/x","y","/z","w"} gives "/z/w", and ".." past the root stays at "/".
  const std::pair<std::vector<std::string>, const char*> resolved[] = {
      {{}, "/home/u"},           {{"a", "b/"}, "/home/u/a/b"}, {{"/x", "y", "/z", "w"}, "/z/w"},
      {{"/x", "..", ".."}, "/"}, {{"a", ""}, "/home/u/a"},
  };
  for (const auto& [in, out] : resolved) EXPECT_EQ(pr::resolve(in, "/home/u"), out);
}

// A trailing slash is ignored before splitting, so "/a/b/" has base "b" in "/a". The extension
// comes from the last dot of the base name only, so a dot in a directory name never counts. A name
// whose only dot leads it, as in ".profile" or "..", has no extension, while "a." has ".".
TEST(PathRules, PartsOfAPath) {
  struct {
    const char* path;
    const char* dir;
    const char* base;
    const char* ext;
    bool absolute;
  } cases[] = {
      {"/a/b/c.txt", "/a/b", "c.txt", ".txt", true},
      {"/a/b/", "/a", "b", "", true},
      {"a", ".", "a", "", false},
      {"/", "/", "", "", true},
      {"", ".", "", "", false},
      {"/a", "/", "a", "", true},
      {"x/.profile", "x", ".profile", "", false},
      {"a.tar.gz", ".", "a.tar.gz", ".gz", false},
      {"a.", ".", "a.", ".", false},
      {"..", ".", "..", "", false},
      {"/a/b.c/d", "/a/b.c", "d", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pr::dirname(c.path), c.dir) << c.path;
    EXPECT_EQ(pr::basename(c.path), c.base) << c.path;
    EXPECT_EQ(pr::extname(c.path), c.ext) << c.path;
    EXPECT_EQ(pr::is_absolute(c.path), c.absolute) << c.path;
  }
  // basename strips a given suffix only when the name ends with it; a suffix that does not match
  // leaves the name whole.
  EXPECT_EQ(pr::basename("/a/b.html", ".html"), "b");
  EXPECT_EQ(pr::basename("/a/.html", ".html"), ".html");  // the suffix alone is the name, not an extension
  EXPECT_EQ(pr::basename("/a/b.html", ".txt"), "b.html");
}

// A quoted value that is absolute or starts with $HOME is taken, with $HOME expanding to the given
// home; the unquoted relative value is not. A key written twice takes its later line, and a key
// must match whole, so XDG_DESKTOP finds nothing.
TEST(UserDirs, EntriesOfTheUserDirsFile) {
  const std::string text =
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "XDG_DOCUMENTS_DIR=\"/data/Dokumente\"\n"
      "XDG_MUSIC_DIR=\"$HOME\"\n"
      "XDG_VIDEOS_DIR=relative\n"
      "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
      "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n";
  const std::filesystem::path home = "/home/anna";
  EXPECT_EQ(shell::user_dir_entry(text, "XDG_DESKTOP_DIR", home), home / "Schreibtisch");
  EXPECT_EQ(shell::user_dir_entry(text, "XDG_DOCUMENTS_DIR", home), "/data/Dokumente");
  EXPECT_EQ(shell::user_dir_entry(text, "XDG_MUSIC_DIR", home), home);
  EXPECT_EQ(shell::user_dir_entry(text, "XDG_PICTURES_DIR", home), home / "Fotos");
  EXPECT_FALSE(shell::user_dir_entry(text, "XDG_VIDEOS_DIR", home));
  EXPECT_FALSE(shell::user_dir_entry(text, "XDG_DOWNLOAD_DIR", home));
  EXPECT_FALSE(shell::user_dir_entry(text, "XDG_DESKTOP", home));
}

struct PathFeature : ::testing::Test {
  void SetUp() override {
    // HOME points into the private root, so the $HOME in the entry written next lands under root,
    // as does the Desktop folder, which has no entry.
    root = test_support::isolate_user_folders();
    ::setenv("HOME", (root / "home").c_str(), 1);
    std::filesystem::create_directories(root / "config");
    std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    auto ctx = test_support::one_window_context("Test", "test.path");
    app = std::make_unique<test_support::RunningApp>(shell::Builder(), std::move(ctx));
  }
  std::filesystem::path root;
  std::unique_ptr<test_support::RunningApp> app;
};

// A "path" argument is normalized and joined below the chosen folder, so "a/../b.log" with 17 ends
// in logs/b.log there. Desktop without an entry is still answered under home, while Documents
// without one is refused below.
TEST_F(PathFeature, FoldersByNumber) {
  const std::pair<const char*, std::string> cases[] = {
      {R"({"directory":15})", "\"" + (root / "data" / "test.path").string() + "\""},
      {R"({"directory":17,"path":"a/../b.log"})",
       "\"" + (root / "data" / "test.path" / "logs" / "b.log").string() + "\""},
      {R"({"directory":13})", "\"" + (root / "config" / "test.path").string() + "\""},
      {R"({"directory":7})", "\"" + (root / "home" / "Downloads").string() + "\""},
      {R"({"directory":18})", "\"" + (root / "home" / "Desktop").string() + "\""},
      {R"({"directory":21})", "\"" + (root / "home").string() + "\""},
  };
  for (const auto& [args, expected] : cases) {
    auto a = app->call("main", "plugin:path|resolve_directory", args);
    EXPECT_TRUE(a.ok) << args << " " << a.json;
    EXPECT_EQ(a.json, expected) << args;
  }
  // A path that leaves the folder or is absolute is refused as an argument, as is a directory code
  // sent as a string rather than a number.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"directory":6})", "\"the folder XDG_DOCUMENTS_DIR is not set up for this user\""},
      {R"({"directory":99})", "\"unknown base directory: 99\""},
      {R"({"directory":15,"path":"../x"})",
       "\"invalid args `path` for command `plugin:path|resolve_directory`: the path leaves the folder\""},
      {R"({"directory":15,"path":"/etc"})",
       "\"invalid args `path` for command `plugin:path|resolve_directory`: expected a path relative to the folder\""},
      {R"({"directory":"15"})",
       "\"invalid args `directory` for command `plugin:path|resolve_directory`: invalid type: string \\\"15\\\", "
       "expected u64\""},
  };
  for (const auto& [args, text] : refused) {
    auto a = app->call("main", "plugin:path|resolve_directory", args);
    EXPECT_FALSE(a.ok) << args;
    EXPECT_EQ(a.json, text) << args;
  }
}

// The refusals name the offending key, both for an array holding a non-string and for a missing
// required key.
TEST_F(PathFeature, TextCommandsCheckTheirArguments) {
  EXPECT_EQ(app->call("main", "plugin:path|join", R"({"paths":["/a","b","../c"]})").json, "\"/a/c\"");
  EXPECT_EQ(app->call("main", "plugin:path|basename", R"({"path":"/a/b.txt","ext":".txt"})").json, "\"b\"");
  EXPECT_EQ(app->call("main", "plugin:path|is_absolute", R"({"path":"a"})").json, "false");
  EXPECT_EQ(app->call("main", "plugin:path|join", R"({"paths":["a",1]})").json,
            "\"invalid args `paths` for command `plugin:path|join`: expected an array of strings\"");
  EXPECT_EQ(app->call("main", "plugin:path|dirname", "{}").json,
            "\"invalid args `path` for command `plugin:path|dirname`: command plugin:path|dirname missing required "
            "key path\"");
}

}  // namespace
