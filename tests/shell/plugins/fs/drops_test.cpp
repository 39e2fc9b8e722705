// Files dropped onto a window: the page hears of the drag, and the dropped paths, nothing beside them, become
// readable through the fs commands.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "src/config/app_context.hpp"
#include "src/lib/run.hpp"
#include "tests/support/running_app.hpp"

namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;
using shell::DragEvent;
using shell::DragKind;

TEST(Drops, EventsReachThePageAndDroppedPathsOpenToTheFsCommands) {
  // The profile folder sits inside the application's data folder under the isolated root; dropping
  // its Cookies file checks that a drop does not open the profile.
  const auto root = test_support::isolate_user_folders();
  const auto outside = root / "outside";
  const auto profile = root / "data" / "de.vorlix.companion" / "EBWebView";
  stdfs::create_directories(outside / "folder" / "deep");
  stdfs::create_directories(profile);
  // Each file holds its own name, so the answer to a read shows which file was read.
  for (const auto& f :
       {outside / "file.txt", outside / "beside.txt", outside / "folder" / "deep" / "in.txt", profile / "Cookies"})
    std::ofstream(f) << f.filename().string();

  auto builder = vorlix_lib::make_builder();
  builder.args({"/usr/bin/vorlix"});
  test_support::RunningApp app(std::move(builder), vorlix_lib::build_app_context());
  ASSERT_TRUE(app.running()) << app.build_error();
  auto& desktop = app.desktop();
  // All four drag events are listened to before any drag happens, so `events` records every one;
  // `wait` returns once each listen call is answered.
  for (const char* e : {"drag://enter", "drag://over", "drag://drop", "drag://leave"})
    ASSERT_TRUE(test_support::wait(desktop.listen("main", e)).ok);
  auto read = [&](const stdfs::path& p) {
    return app.call("main", "plugin:fs|read_text_file", Json{{"path", p.string()}}.dump());
  };
  // Before any drop the file lies outside the scope, so the successful read later on can only come
  // from the drop.
  EXPECT_FALSE(read(outside / "file.txt").ok);

  // A file, a folder, a path that does not exist yet, and a file inside the profile.
  const std::vector<stdfs::path> dropped = {outside / "file.txt", outside / "folder", outside / "not-yet",
                                            profile / "Cookies"};
  desktop.drag("main", DragEvent{DragKind::Enter, dropped, {10, 20}});
  // Over and Leave carry no paths; the expected payloads show that over sends only its position
  // and leave sends null.
  desktop.drag("main", DragEvent{DragKind::Over, {}, {30, 40}});
  // A drag that leaves and comes back: its events still reach the page in order, and the later
  // drop still opens the paths.
  desktop.drag("main", DragEvent{DragKind::Leave, {}, {}});
  desktop.drag("main", DragEvent{DragKind::Enter, dropped, {10, 20}});
  desktop.drag("main", DragEvent{DragKind::Drop, dropped, {50, 60}});
  // Lets queued event deliveries run before `events` is read.
  app.settle();

  Json paths = Json::array();
  for (const auto& p : dropped) paths.push_back(p.string());
  const std::vector<std::pair<std::string, Json>> expected = {
      {"drag://enter", {{"paths", paths}, {"position", {{"x", 10}, {"y", 20}}}}},
      {"drag://over", {{"position", {{"x", 30}, {"y", 40}}}}},
      {"drag://leave", nullptr},
      {"drag://enter", {{"paths", paths}, {"position", {{"x", 10}, {"y", 20}}}}},
      {"drag://drop", {{"paths", paths}, {"position", {{"x", 50}, {"y", 60}}}}},
  };
  const auto events = desktop.events("main");
  // ASSERT rather than EXPECT, because the loop below indexes `expected` by the count of events.
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].event, expected[i].first);
    EXPECT_EQ(Json::parse(events[i].payload), expected[i].second) << events[i].event;
  }

  // A file exactly; a folder and a path that is no file with everything below them; nothing in the profile.
  EXPECT_EQ(read(outside / "file.txt").json, "\"file.txt\"");
  EXPECT_EQ(read(outside / "folder" / "deep" / "in.txt").json, "\"in.txt\"");
  const auto later = outside / "not-yet" / "later.txt";
  // Creating the folder and writing inside it succeed because the dropped path covers everything
  // below it, even though it did not exist at the time of the drop.
  EXPECT_EQ(app.call("main", "plugin:fs|mkdir", Json{{"path", (outside / "not-yet").string()}}.dump()).json, "null");
  EXPECT_EQ(app.call("main", "plugin:fs|write_file", Json{{"path", later.string()}, {"data", {104, 105}}}.dump()).json,
            "null");
  EXPECT_EQ(read(later).json, "\"hi\"");
  // beside.txt shares its folder with the dropped file yet stays forbidden, so a dropped file
  // opens only itself.
  EXPECT_EQ(read(outside / "beside.txt").json, "\"forbidden path: " + (outside / "beside.txt").string() + "\"");
  // Cookies was dropped as well, yet the profile stays closed.
  EXPECT_EQ(read(profile / "Cookies").json, "\"forbidden path: " + (profile / "Cookies").string() + "\"");
}

}  // namespace
