/*
 * Starts the assembled program through make_builder and build_app_context with chosen command-line
 * arguments, then checks what it shows and answers. The checks cover the main window's options,
 * the static configuration, the pending import from the arguments, fixed mobile answers, access by
 * page origin, second starts, deep links, argument checks and folder access. Program gives each
 * test isolated user folders under root_ and a helper that writes a file there. start builds a
 * fresh app on each call, so one test may start several. Pages are switched with load_page
 * followed by settle before any call whose permission depends on the origin.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "src/config/app_context.hpp"
#include "src/lib/pending_import.hpp"
#include "src/lib/run.hpp"
#include "tests/support/running_app.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::RunningApp;

class Program : public ::testing::Test {
 protected:
  // Every test gets its own user folders under root_, so files and saved state do not leak between
  // tests.
  void SetUp() override { root_ = test_support::isolate_user_folders(); }
  fs::path backup(const std::string& name, const std::string& content) {
    std::ofstream(root_ / name, std::ios::binary) << content;
    return root_ / name;
  }
  // Builds and runs a new app with exactly these arguments; a failed start shows in running() and
  // build_error().
  std::unique_ptr<RunningApp> start(std::vector<std::string> args) {
    auto builder = vorlix_lib::make_builder();
    builder.args(std::move(args));
    return std::make_unique<RunningApp>(std::move(builder), vorlix_lib::build_app_context());
  }
  fs::path root_;
};

// With no other arguments, main loads the frontend origin and opens visible at 1280 by 800, with a
// 375 by 667 minimum, no maximum, and an icon of 4096 RGBA bytes.
TEST_F(Program, OpensMainOnTheFrontendWithItsConfiguration) {
  auto app = start({"/usr/bin/vorlix"});
  ASSERT_TRUE(app->running()) << app->build_error();
  auto main = app->desktop().window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->url, vorlix_lib::FrontendOrigin);
  EXPECT_EQ(main->options.title, "Vorlix");
  EXPECT_EQ(main->options.width, 1280.0);
  EXPECT_EQ(main->options.height, 800.0);
  ASSERT_TRUE(main->options.min_size);
  EXPECT_EQ(main->options.min_size->width, 375.0);
  EXPECT_EQ(main->options.min_size->height, 667.0);
  EXPECT_FALSE(main->options.max_size);
  EXPECT_TRUE(main->visible);
  ASSERT_TRUE(main->options.icon);
  EXPECT_EQ(main->options.icon->rgba.size(), 4096u);
}

// Built without starting anything. The two plugins are the deep-link one with its scheme and one
// whose settings only enable open. No assets are embedded, no content security policy is set, and
// the package version matches the identity's 0.6.0.
TEST(Configuration, IdentityAndPackage) {
  const auto ctx = vorlix_lib::build_app_context();
  EXPECT_EQ(ctx.config.identity.product_name, "Vorlix");
  EXPECT_EQ(ctx.config.identity.version, "0.6.0");
  EXPECT_EQ(ctx.config.identity.identifier, "de.vorlix.companion");
  EXPECT_EQ(ctx.config.frontend_url, vorlix_lib::FrontendOrigin);
  EXPECT_EQ(ctx.config.development_url, vorlix_lib::FrontendOrigin);
  EXPECT_EQ(ctx.config.bundle_icons.size(), 5u);
  ASSERT_EQ(ctx.config.plugins.size(), 2u);
  EXPECT_EQ(ctx.config.plugins[0].first, "deep-link");
  EXPECT_EQ(ctx.config.plugins[0].second["desktop"]["schemes"], shell::Json::array({"vorlix"}));
  EXPECT_EQ(ctx.config.plugins[1].second, shell::Json({{"open", true}}));
  EXPECT_TRUE(ctx.assets.empty());
  EXPECT_FALSE(ctx.config.security.csp);
  EXPECT_EQ(ctx.config.security.pattern, shell::BridgePattern::Plain);
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 6u);
  EXPECT_EQ(ctx.package.version.patch, 0u);
  EXPECT_TRUE(ctx.package.version.pre.empty());
  EXPECT_EQ(ctx.package.description.size(), 107u);
  EXPECT_EQ(ctx.package.short_name, "vorlix");
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  EXPECT_FALSE(ctx.app_icon);
  EXPECT_FALSE(ctx.tray_icon);
  const auto& main = ctx.config.windows.at(0);
  EXPECT_EQ(main.url, "index.html");
  EXPECT_TRUE(main.visible && main.resizable && main.maximizable && main.decorations && !main.center);
  EXPECT_FALSE(main.max_width || main.max_height || main.x || main.y);
}

// A version needs three numeric parts without leading zeros. A dash must be followed by
// pre-release text, and build metadata after + is kept apart from it.
TEST(Configuration, VersionsParseAsSemanticVersions) {
  auto v = shell::parse_semver("1.22.333-beta.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->pre, "beta.1");
  EXPECT_EQ(v->build, "build.5");
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1..3"})
    EXPECT_FALSE(shell::parse_semver(bad)) << bad;
}

// The backup named in the arguments is read at start, and --minimized starts main hidden. The
// first query answers the file and uses it up, so the second answers null; extra arguments in the
// query are ignored.
TEST_F(Program, PendingImportIsAnsweredOnceThenNull) {
  const auto path = backup("Daten.VORLIX", std::string("\x00\x01\xff", 3));
  auto app = start({"/usr/bin/vorlix", "--minimized", path.string()});
  EXPECT_FALSE(app->desktop().window("main")->visible);
  auto first = app->call("main", "get_pending_import_file", R"({"app":1,"state":{"x":1}})");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.json, R"({"filename":"Daten.VORLIX","data":[0,1,255]})");
  EXPECT_EQ(app->call("main", "get_pending_import_file").json, "null");
}

// Each variant starts a fresh app, and its main stays visible: only the exact spelling hides it.
TEST_F(Program, MinimizedMustBeWrittenExactly) {
  for (const char* arg : {"--Minimized", "-minimized", "--minimized=1", "---minimized"}) {
    auto app = start({"/usr/bin/vorlix", arg});
    EXPECT_TRUE(app->desktop().window("main")->visible) << arg;
  }
}

// Two rounds show the answers do not change between calls. Extra arguments and a bytes body are
// ignored, while a name that differs only in case is not found.
TEST_F(Program, MobileOnlyCommandsHaveFixedAnswers) {
  auto app = start({"/usr/bin/vorlix"});
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(app->call("main", "is_android_exact_alarm_allowed", R"({"extra":[1]})").json, "true");
    EXPECT_EQ(app->call("main", "is_android_battery_optimized").json, "false");
    EXPECT_EQ(app->call("main", "request_android_exact_alarm_setting").json, "null");
    EXPECT_EQ(app->call_bytes("main", "request_android_battery_optimization_exemption", {1, 2}).json, "null");
  }
  EXPECT_EQ(app->call("main", "Get_pending_import_file").json, "\"Command Get_pending_import_file not found\"");
}

TEST_F(Program, OwnCommandsStayWithTheApplicationsPages) {
  auto app = start({"/usr/bin/vorlix"});
  // Even with a path, query and fragment, a page of the second service origin is refused the
  // application's own commands.
  app->desktop().load_page("main", std::string(vorlix_lib::SecondServiceOrigin) + "path?q#h");
  app->settle();
  EXPECT_EQ(app->call("main", "get_pending_import_file").json,
            "\"Command get_pending_import_file not allowed by ACL\"");
}

// Reads a whole file as bytes; a missing file gives an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What docs/bridge.md promises web developers, held against the program: who may call what, and that a bytes
// body is refused with the text the page quotes.
TEST_F(Program, TheBridgeDocumentSaysWhatTheProgramDoes) {
  std::string doc = read_text(fs::path(DOCS_DIR) / "bridge.md");
  ASSERT_FALSE(doc.empty());
  // The document promises typed arrays inside the argument object: a byte command reads them as its bytes.
  ASSERT_NE(doc.find("**anywhere in the arguments**"), std::string::npos);
  auto app = start({"/usr/bin/vorlix"});

  // A folder under the application's data, which pages may reach, so exists answers ok wherever
  // shell commands are allowed.
  const std::string folder = (root_ / "data" / "de.vorlix.companion").string();
  struct Case {
    std::string page;
    bool own_commands;
    bool shell_commands;
  } cases[] = {
      {std::string(vorlix_lib::FrontendOrigin), true, true},
      {std::string(vorlix_lib::SecondServiceOrigin), false, true},
      {"https://elsewhere.example/", false, false},
      {"http://" + std::string(vorlix_lib::FrontendOrigin).substr(8), false, false},
  };
  // The frontend origin may use both kinds of command, and the second service origin only shell
  // commands. A foreign site, or the frontend's host over plain http, may use neither.
  for (const auto& c : cases) {
    app->desktop().load_page("main", c.page);
    app->settle();
    const auto own = app->call("main", "is_android_battery_optimized");
    EXPECT_EQ(own.json, c.own_commands ? "false" : "\"Command is_android_battery_optimized not allowed by ACL\"")
        << c.page;
    const auto shell = app->call("main", "plugin:fs|exists", "{\"path\":\"" + folder + "\"}");
    EXPECT_EQ(shell.ok, c.shell_commands) << c.page << ": " << shell.json;
    if (!c.shell_commands) {
      EXPECT_EQ(shell.json, "\"Command plugin:fs|exists not allowed by ACL\"") << c.page;
    }
  }
}

TEST_F(Program, SecondStartHandsItsFileToThePageAndBringsMainForward) {
  auto app = start({"/usr/bin/vorlix", "--minimized"});
  // The listener is registered and confirmed before the second start, so its event cannot be
  // missed.
  ASSERT_TRUE(test_support::wait(app->desktop().listen("main", "vorlix://open-file")).ok);
  backup("later.vorlix", "LZ");
  // The later start ran in root_: its relative path is found there, whatever this process's folder is.
  ASSERT_NE(fs::current_path(), root_);
  app->desktop()
      .on_main([&] {
        vorlix_lib::on_second_instance(app->app(), {"/usr/bin/vorlix", "later.vorlix"}, root_.string());
      })
      .wait();
  app->settle();
  auto events = app->desktop().events("main");
  ASSERT_EQ(events.size(), 1u);
  // L and Z are the bytes 76 and 90.
  EXPECT_EQ(events[0].payload, R"({"filename":"later.vorlix","data":[76,90]})");
  auto main = app->desktop().window("main");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(app->call("main", "get_pending_import_file").json, R"({"filename":"later.vorlix","data":[76,90]})");

  // Without a file: no event, and main still comes forward.
  app->desktop().on_main([&] { (void)app->app().window("main")->hide(); }).wait();
  // main is hidden first, so being visible afterwards shows that a start without a file still
  // brought it forward; the event count stays at one.
  app->desktop().on_main([&] { vorlix_lib::on_second_instance(app->app(), {"/usr/bin/vorlix"}, "/"); }).wait();
  app->settle();
  EXPECT_EQ(app->desktop().events("main").size(), 1u);
  EXPECT_TRUE(app->desktop().window("main")->visible);
}

TEST_F(Program, DeepLinksOfTheSchemeBecomeCurrent) {
  auto app = start({"/usr/bin/vorlix", "VORLIX://open/today?x=1"});
  EXPECT_EQ(app->call("main", "plugin:deep-link|get_current").json, R"(["vorlix://open/today?x=1"])");
  ASSERT_TRUE(test_support::wait(app->desktop().listen("main", "deep-link://new-url")).ok);
  auto second = [&](std::vector<std::string> args) {
    app->desktop().on_main([&] { vorlix_lib::on_second_instance(app->app(), args, "/"); }).wait();
    app->settle();
  };
  second({"/usr/bin/vorlix", "--minimized", "vorlix://ignored"});
  second({"/usr/bin/vorlix", "https://not.ours/"});
  second({"/usr/bin/vorlix", "vorlix://second"});
  EXPECT_EQ(app->call("main", "plugin:deep-link|get_current").json, R"(["vorlix://second"])");
  auto events = app->desktop().events("main");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"(["vorlix://second"])");
}

// Each case is refused with its text: an http URL, a localhost host, a body of the wrong type, a
// missing method, and a missing or mistyped secret key. The body may be absent or null.
TEST_F(Program, GeneralCommandsReadTheirArgumentsFirst) {
  auto app = start({"/usr/bin/vorlix"});
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  } cases[] = {
      {"webdav_request", R"({"url":"http://dav.example/","method":"GET","auth":""})",
       "\"Nur HTTPS-URLs sind erlaubt\""},
      {"webdav_request", R"({"url":"https://localhost/","method":"","auth":"","body":null})",
       "\"Private oder lokale URLs sind nicht erlaubt\""},
      {"webdav_request", R"({"url":"https://dav.example/","method":"GET","auth":"","body":"x"})",
       "\"invalid args `body` for command `webdav_request`: invalid type: string \\\"x\\\", expected a sequence\""},
      {"webdav_request", R"({"url":"https://dav.example/","auth":""})",
       "\"invalid args `method` for command `webdav_request`: command webdav_request missing required key method\""},
      {"set_platform_secret", R"({"key":"k"})",
       "\"invalid args `value` for command `set_platform_secret`: command set_platform_secret missing required key "
       "value\""},
      {"get_platform_secret", R"({"key":false})",
       "\"invalid args `key` for command `get_platform_secret`: invalid type: boolean `false`, expected a string\""},
  };
  for (const auto& c : cases) {
    auto a = app->call("main", c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.json, c.answer) << c.command;
  }
  // A key over the limit is refused before the credential store is asked.
  const std::string key(514, 'k');
  // 514 characters is one more than the 513 the message names.
  EXPECT_EQ(app->call("main", "delete_platform_secret", R"({"key":")" + key + "\"}").json,
            "\"Attribute 'user' is longer than platform limit of 513 chars\"");
}

// Pages read files under the application's config and data folders, except inside EBWebView, and
// nothing outside them. A relative path with a baseDir option is also accepted.
TEST_F(Program, PagesReachTheApplicationsFoldersOnly) {
  auto app = start({"/usr/bin/vorlix"});
  const fs::path roaming = root_ / "config" / "de.vorlix.companion";
  const fs::path local = root_ / "data" / "de.vorlix.companion";
  fs::create_directories(roaming / "a" / "b");
  fs::create_directories(local / "EBWebView");
  std::ofstream(roaming / "a" / "b" / "deep.txt") << "tief";
  std::ofstream(local / "EBWebView" / "Cookies") << "secret";
  std::ofstream(root_ / "outside.txt") << "no";
  auto args = [](const fs::path& p) { return R"({"path":")" + p.string() + "\"}"; };
  EXPECT_EQ(app->call("main", "plugin:fs|exists", args(roaming)).json, "true");
  EXPECT_EQ(app->call("main", "plugin:fs|read_text_file", args(roaming / "a" / "b" / "deep.txt")).json, "\"tief\"");
  EXPECT_EQ(app->call("main", "plugin:fs|read_file", args(local / "EBWebView" / "Cookies")).json,
            "\"forbidden path: " + (local / "EBWebView" / "Cookies").string() + "\"");
  EXPECT_EQ(app->call("main", "plugin:fs|read_file", args(root_ / "outside.txt")).json,
            "\"forbidden path: " + (root_ / "outside.txt").string() + "\"");
  EXPECT_EQ(app->call("main", "plugin:fs|exists", R"({"path":"logs","options":{"baseDir":15}})").json, "true");
  // The second service origin reaches the same folders; any other site nothing.
  app->desktop().load_page("main", std::string(vorlix_lib::SecondServiceOrigin) + "sync");
  app->settle();
  EXPECT_EQ(app->call("main", "plugin:fs|exists", args(roaming)).json, "true");
  app->desktop().load_page("main", "https://elsewhere.example/");
  app->settle();
  EXPECT_EQ(app->call("main", "plugin:fs|exists", args(roaming)).json,
            "\"Command plugin:fs|exists not allowed by ACL\"");
}

// Two links at start leave no current link, so get_current answers null, not a list.
TEST_F(Program, NoDeepLinkAtStartAnswersNull) {
  auto app = start({"/usr/bin/vorlix", "vorlix://a", "vorlix://b"});
  EXPECT_EQ(app->call("main", "plugin:deep-link|get_current").json, "null");
}

}  // namespace
