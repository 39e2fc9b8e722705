#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "shell/plugins/fs/scope.hpp"
#include "src/config/file_scope.hpp"
#include "tests/support/running_app.hpp"

namespace {

namespace stdfs = std::filesystem;
using shell::plugins::fs::CapabilityScopeCache;
using shell::plugins::fs::check_file_scope;
using shell::plugins::fs::PickedPathScope;

constexpr const char* kIdentifier = "de.vorlix.companion";
constexpr const char* kTraversal =
    "invalid args `path` for command `read_file`: cannot traverse directory, rewrite the path without the use of "
    "`../`";

void touch(const stdfs::path& p, std::string_view content = "x") {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p) << content;
}

// The application folders under a private root, with files to reach and links out of and into them:
//   <root>/config/de.vorlix.companion/       the roaming folder ($APPCONFIG, $APPDATA)
//   <root>/data/de.vorlix.companion/         the local folder ($APPLOCALDATA, $APPCACHE), logs/ ($APPLOG) and
//                                            EBWebView/ (the webview's profile)
//   <root>/outside/, <root>/home/Documents/  elsewhere
struct FsScope : ::testing::Test {
  void SetUp() override {
    root = test_support::isolate_user_folders();
    roaming = root / "config" / kIdentifier;
    local = root / "data" / kIdentifier;
    touch(roaming / "desktop-prefs.json", "{}");
    touch(roaming / "a" / "b" / "c" / "deep.txt");
    touch(local / ".cookies");
    touch(local / "logs" / "vorlix.log");
    touch(local / "EBWebView" / "Default" / "Cookies");
    touch(root / "outside" / "secret.txt");
    touch(root / "home" / "Documents" / "report.txt");
    touch(root / "home" / "Documents" / "other.txt");
    touch(root / "home" / "Documents" / "sub" / "deeper.txt");
    touch(root / "home" / "Documents" / "re[p]ort*.txt");
    stdfs::create_directory_symlink(root / "outside", local / "out");
    stdfs::create_directory_symlink(roaming, local / "in");
    stdfs::create_symlink(root / "outside" / "new.txt", local / "dangling");
    stdfs::create_symlink(local / "dangling", local / "chain");
    stdfs::create_symlink(local / "EBWebView" / "Default" / "Cookies", local / "cookies-link");
  }

  // Through the program's own scope, with the plug-in's cache.
  shell::Result<stdfs::path> check(const std::string& path, std::optional<std::uint64_t> base = std::nullopt) {
    return check_file_scope("read_file", path, base, &scope, picked, resolver, &cache);
  }
  static std::string forbidden(const std::string& path) { return "forbidden path: " + path; }

  stdfs::path root, roaming, local;
  shell::Json scope = vorlix_lib::file_access_scope();
  shell::PathResolver resolver{kIdentifier};
  PickedPathScope picked;
  CapabilityScopeCache cache;
};

TEST(FsProgramScope, IsTheTableInItsOrder) {
  EXPECT_EQ(vorlix_lib::file_access_scope().dump(),
            R"({"allow":[{"path":"$APPCONFIG"},{"path":"$APPDATA"},{"path":"$APPLOCALDATA"},{"path":"$APPCACHE"},)"
            R"({"path":"$APPLOG"},{"path":"$APPCONFIG"},{"path":"$APPCONFIG/**"},{"path":"$APPDATA"},)"
            R"({"path":"$APPDATA/**"},{"path":"$APPLOCALDATA"},{"path":"$APPLOCALDATA/**"},{"path":"$APPCACHE"},)"
            R"({"path":"$APPCACHE/**"},{"path":"$APPLOG"},{"path":"$APPLOG/**"}],)"
            R"("deny":[{"path":"$APPLOCALDATA/EBWebView/**"}]})");
}

TEST_F(FsScope, AdmitsTheApplicationFoldersAndWhatIsInThem) {
  const std::string r = roaming.string(), l = local.string();
  for (const std::string& path : {
           r,
           r + "/",
           l,
           l + "/logs",                           // the folders themselves
           r + "/desktop-prefs.json",
           r + "/a/b/c/deep.txt",     // directly in and three levels down
           l + "/.cookies",
           l + "/logs/vorlix.log",
           l + "/new.txt",
           l + "/new/folder/file.txt",           // not there yet: about to be written
           l + "/EBWebView",                                     // the profile folder itself, not what is in it
           l + "/in/a/b/c/deep.txt",                             // a link into an admitted folder
           l + "//logs/./vorlix.log",
       }) {
    auto checked = check(path);
    ASSERT_TRUE(checked) << path << ": " << checked.error();
    EXPECT_EQ(checked->string(), path) << "the path is used as given, not in its canonical form";
  }
}

// Names on this disk differ by letter case: "DE.VORLIX.COMPANION" is a folder beside the application's, not the
// same one, and admitting it would let a page make, read and write folders outside the scope. So the folders are
// admitted only in the case they have on disk; names below them are the page's own, in any case.
TEST_F(FsScope, TheFoldersOnlyInTheirOwnLetterCase) {
  const auto other_local = root / "data" / "DE.VORLIX.COMPANION";
  touch(other_local / "x.txt");
  const std::string l = local.string();
  for (const std::string& path : {
           other_local.string(), (other_local / "x.txt").string(),      // there on disk
           (other_local / "new" / "folder").string(),                   // a folder a recursive mkdir would make
           (root / "config" / "De.Vorlix.Companion" / "desktop-prefs.json").string(),
           (root / "DATA" / kIdentifier / "logs" / "vorlix.log").string(),  // a folder above in other case
       }) {
    auto checked = check(path);
    ASSERT_FALSE(checked) << path;
    EXPECT_EQ(checked.error(), forbidden(path));
  }
  for (const std::string& path :
       {l + "/logs/vorlix.log", (roaming / "desktop-prefs.json").string(), l + "/LOGS/VORLIX.LOG", l + "/New/Folder"})
    EXPECT_TRUE(check(path)) << path;
}

TEST_F(FsScope, RefusesEverythingElse) {
  const std::string l = local.string();
  for (const std::string& path : {
           (root / "outside" / "secret.txt").string(), (root / "home" / "Documents" / "report.txt").string(),
           (root / "config").string(),                            // the folder above the application's
           (root / "data" / "de.vorlix.companion-other" / "x").string(), std::string("/"), std::string("/etc/passwd"),
           std::string("relative.txt"), std::string(), l + "/out", l + "/out/secret.txt",
           l + "/out/new.txt",  // a link out, and a new file through it
           l + "/dangling", l + "/chain",                          // links to a file a write would create outside
           l + "\\x",                                               // a file beside the folder, here
       }) {
    auto checked = check(path);
    ASSERT_FALSE(checked) << path;
    EXPECT_EQ(checked.error(), forbidden(path));
  }
}

// The deny entry ignores letter case even where the disk does not: "ebwebview" is then another folder than the
// profile, but refusing it as well is the safe side.
TEST_F(FsScope, NothingInsideTheWebviewProfileInAnyLetterCase) {
  const std::string l = local.string();
  touch(local / "ebwebview" / "x");
  for (const std::string& path :
       {l + "/EBWebView/Default/Cookies", l + "/EBWebView/Default", l + "/ebwebview/x", l + "/EBWEBVIEW/x",
        l + "/EBWEBVIEW/Default/Cookies", l + "/EBWebView/new.txt", l + "/cookies-link"}) {
    auto checked = check(path);
    ASSERT_FALSE(checked) << path;
    EXPECT_EQ(checked.error(), forbidden(path));
  }
  // Picking does not open it either.
  picked.allow_file(local / "EBWebView" / "Default" / "Cookies");
  picked.allow_directory(local / "EBWebView", true);
  EXPECT_EQ(check(l + "/EBWebView/Default/Cookies").error(), forbidden(l + "/EBWebView/Default/Cookies"));
}

TEST_F(FsScope, ParentComponentsAreRefusedBeforeAnyScope) {
  const std::string l = local.string();
  for (const std::string& path : {l + "/logs/../.cookies", l + "/..", std::string(".."), std::string("../x"),
                                  l + "\\..\\x", l + "/logs\\..\\x", std::string("C:\\..\\x")}) {
    auto checked = check(path);
    ASSERT_FALSE(checked) << path;
    EXPECT_EQ(checked.error(), kTraversal) << path;
  }
  EXPECT_EQ(check("..", 15).error(), kTraversal);
}

TEST_F(FsScope, AddressesNameTheirLocalPaths) {
  const std::string l = local.string();
  EXPECT_EQ(check("file://" + l + "/logs/vorlix.log").value_or("<refused>"), l + "/logs/vorlix.log");
  EXPECT_EQ(check("file://localhost" + l + "/.cookies").value_or("<refused>"), l + "/.cookies");
  EXPECT_EQ(check("file://" + l + "/new%20file.txt").value_or("<refused>"), l + "/new file.txt");
  // The parser drops the dot segments before there is a path.
  EXPECT_EQ(check("file://" + l + "/logs/../../../outside/secret.txt").error(),
            forbidden((root / "outside" / "secret.txt").string()));
  EXPECT_EQ(check("file://" + (root / "outside" / "secret.txt").string()).error(),
            forbidden((root / "outside" / "secret.txt").string()));
  for (const std::string& address : {"file://fileserver" + l + "/.cookies", "file://" + l + "/a%2F..%2F..%2Fx",
                                     std::string("https://example.com/x"), std::string("mailto:a@example.com")}) {
    auto checked = check(address);
    ASSERT_FALSE(checked) << address;
    EXPECT_EQ(checked.error(), "URL is not a valid path") << address;
  }
}

TEST_F(FsScope, BaseFoldersByNumber) {
  EXPECT_EQ(check("logs", 15).value_or("<refused>"), local / "logs");
  EXPECT_EQ(check("vorlix.log", 17).value_or("<refused>"), local / "logs" / "vorlix.log");
  EXPECT_EQ(check("a/b/c/deep.txt", 13).value_or("<refused>"), roaming / "a" / "b" / "c" / "deep.txt");
  EXPECT_EQ(check("", 14).value_or("<refused>"), roaming / "");
  EXPECT_EQ(check("EBWebView/Default", 16).error(), forbidden((local / "EBWebView" / "Default").string()));
  // An absolute path stays what it is.
  EXPECT_EQ(check((root / "outside").string(), 15).error(), forbidden((root / "outside").string()));
  EXPECT_EQ(check("logs", 99).error(),
            "invalid args `options` for command `read_file`: invalid value: integer `99`, expected a base directory "
            "from 13 to 17");
}

TEST_F(FsScope, PickedPathsAreAdmittedForTheRun) {
  const auto docs = root / "home" / "Documents";
  EXPECT_FALSE(check((docs / "report.txt").string()));
  picked.allow_file(docs / "report.txt");
  EXPECT_TRUE(check((docs / "report.txt").string()));
  EXPECT_FALSE(check((docs / "other.txt").string()));
  EXPECT_FALSE(check((docs / "REPORT.txt").string())) << "another file on this disk";

  // A name with wildcard characters admits only itself.
  picked.allow_file(docs / "re[p]ort*.txt");
  EXPECT_TRUE(check((docs / "re[p]ort*.txt").string()));
  EXPECT_FALSE(check((docs / "rep.txt").string()));

  // A folder: itself and its direct entries, or everything below it.
  const auto home = root / "home";
  picked.allow_directory(home, false);
  EXPECT_TRUE(check(home.string()));
  EXPECT_TRUE(check((home / "Documents").string()));
  EXPECT_FALSE(check((docs / "other.txt").string()));
  picked.allow_directory(docs, true);
  EXPECT_TRUE(check((docs / "sub" / "deeper.txt").string()));

  // A file chosen in a save dialog does not exist yet.
  picked.allow_file(root / "outside" / "saved.txt");
  EXPECT_TRUE(check((root / "outside" / "saved.txt").string()));
  EXPECT_FALSE(check((root / "outside" / "secret.txt").string()));

  // A fresh run knows none of it.
  PickedPathScope next_run;
  EXPECT_FALSE(check_file_scope("read_file", (docs / "report.txt").string(), std::nullopt, &scope, next_run, resolver));
}

TEST_F(FsScope, PicksThroughLinkedFoldersStillMatch) {
  const auto link = root / "docs-link";
  stdfs::create_directory_symlink(root / "home" / "Documents", link);
  picked.allow_file(link / "report.txt");
  picked.allow_file(link / "to-save.txt");
  EXPECT_TRUE(check((link / "report.txt").string()));
  EXPECT_TRUE(check((root / "home" / "Documents" / "report.txt").string()));
  EXPECT_TRUE(check((link / "to-save.txt").string()));
  EXPECT_FALSE(check((link / "other.txt").string()));
}

TEST_F(FsScope, ADenyOfEitherScopeWins) {
  picked.deny_file(local / ".cookies");
  EXPECT_EQ(check((local / ".cookies").string()).error(), forbidden((local / ".cookies").string()));
  // Denials ignore letter case.
  EXPECT_EQ(check((local / ".COOKIES").string()).error(), forbidden((local / ".COOKIES").string()));
  EXPECT_TRUE(check((local / "logs" / "vorlix.log").string()));
}

TEST_F(FsScope, WithoutACapabilityScopeOnlyPicksCount) {
  const auto log = (local / "logs" / "vorlix.log").string();
  EXPECT_FALSE(check_file_scope("read_file", log, std::nullopt, nullptr, picked, resolver));
  picked.allow_file(log);
  EXPECT_TRUE(check_file_scope("read_file", log, std::nullopt, nullptr, picked, resolver));
  const auto odd =
      shell::Json::parse(R"({"allow": [{"pattern": "$APPLOG/**"}, "$APPLOG/**", {"path": 5}], "deny": "x"})");
  EXPECT_FALSE(check_file_scope("read_file", (local / "logs" / "x").string(), std::nullopt, &odd, picked, resolver));
}

// The application folders reached through a link, the local one made only after the first check.
TEST_F(FsScope, CanonicalFormsOfTheFoldersCountOnceTheyExist) {
  stdfs::create_directories(root / "real-data");
  stdfs::create_directory_symlink(root / "real-data", root / "data-link");
  ::setenv("XDG_DATA_HOME", (root / "data-link").c_str(), 1);
  const auto via_link = root / "data-link" / kIdentifier;
  const auto real = root / "real-data" / kIdentifier;

  EXPECT_TRUE(check((via_link / "new.txt").string()));
  EXPECT_TRUE(check((real / "new.txt").string()));
  touch(real / "logs" / "vorlix.log");
  EXPECT_TRUE(check((via_link / "logs" / "vorlix.log").string()));
  EXPECT_TRUE(check((real / "logs" / "vorlix.log").string()));
  touch(real / "EBWebView" / "Default" / "Cookies");
  EXPECT_FALSE(check((via_link / "EBWebView" / "Default" / "Cookies").string()));
  EXPECT_FALSE(check((real / "EBWebView" / "Default" / "Cookies").string()));
}

TEST_F(FsScope, FoldersAreResolvedOncePerRun) {
  const auto log = (local / "logs" / "vorlix.log").string();
  EXPECT_TRUE(check(log));
  ::setenv("XDG_DATA_HOME", (root / "elsewhere").c_str(), 1);
  touch(root / "elsewhere" / kIdentifier / "x.txt");
  EXPECT_TRUE(check(log));
  EXPECT_FALSE(check((root / "elsewhere" / kIdentifier / "x.txt").string()));
}

TEST_F(FsScope, AFolderThatCannotBeDeterminedIsNotAdmitted) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  auto config_file = check((roaming / "desktop-prefs.json").string());
  auto local_file = check((local / ".cookies").string());
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
  EXPECT_FALSE(config_file);
  EXPECT_TRUE(local_file);
}

TEST_F(FsScope, ConcurrentChecksAndPicks) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (!check((local / "logs" / "vorlix.log").string())) ++wrong;
        if (check((local / "EBWebView" / "Default" / "Cookies").string())) ++wrong;
        picked.allow_file(root / "outside" / ("picked-" + std::to_string(t) + "-" + std::to_string(i)));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(check((root / "outside" / "picked-3-199").string()));
}

}  // namespace
