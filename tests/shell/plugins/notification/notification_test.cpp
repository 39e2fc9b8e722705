// The notification plug-in against a recording Notifications service on a session bus of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/plugins/notification/notification_plugin.hpp"
#include "tests/support/notification_server.hpp"
#include "tests/support/running_app.hpp"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Each test gets private user folders and its own session bus; setting DBUS_SESSION_BUS_ADDRESS
// makes the app started later talk to whatever recording server the test puts on that bus.
struct Notifications : ::testing::Test {
  void SetUp() override {
    test_support::isolate_user_folders();
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  }
  // Call only after any NotificationServer is constructed, so the service is on the bus when the
  // plugin starts.
  void start() {
    auto ctx = test_support::one_window_context("Test", "test.notification");
    shell::Builder b;
    b.plugin(shell::plugins::notification_plugin());
    app = std::make_unique<test_support::RunningApp>(std::move(b), std::move(ctx));
  }
  // Sends "plugin:notification|<command>" from window "main" with the arguments as JSON text; the
  // answer's json is also JSON text, so a number comes back as "1" and a string with its quotes.
  test_support::Answer call(const std::string& command, const Json& args = Json::object()) {
    return app->call("main", "plugin:notification|" + command, args.dump());
  }
  // Polls up to 250 times 10 ms, about 2.5 s, until the page has at least `count` events, then
  // returns whatever it has, which may be fewer.
  std::vector<shell::headless::PageEvent> events(std::size_t count) {
    for (int i = 0; i < 250 && app->desktop().events("main").size() < count; ++i) std::this_thread::sleep_for(10ms);
    return app->desktop().events("main");
  }
  // Wall-clock milliseconds since 1970 plus `ms`, the unit that "schedule" {"at"} expects.
  static std::int64_t in_ms(std::int64_t ms) {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + ms;
  }

  // Declared before `app`, so members are destroyed in reverse order and the app goes before its
  // bus.
  test_support::PrivateSessionBus bus;
  std::unique_ptr<test_support::RunningApp> app;
};

TEST_F(Notifications, ShownListedClickedReplacedAndRemoved) {
  test_support::NotificationServer server(bus.address());
  ASSERT_TRUE(server.ready());
  start();
  const Json options = {{"title", "Erinnerung"},
                        {"body", "Wasser trinken"},
                        {"icon", "dialog-information"},
                        {"actions", {{{"id", "snooze"}, {"title", "Später"}}}}};
  // The plugin hands out its own ids starting at 1, apart from the ids the server gives.
  EXPECT_EQ(call("notify", {{"options", options}}).json, "1");
  ASSERT_TRUE(server.wait_received(1));
  const auto first = server.received()[0];
  EXPECT_EQ(first.summary, "Erinnerung");
  EXPECT_EQ(first.body, "Wasser trinken");
  EXPECT_EQ(first.icon, "dialog-information");
  // The server sees the actions as flat id/label pairs, with a "default" action with an empty
  // label put first; invoking "default" is what the page later gets as a click.
  EXPECT_EQ(first.actions, (std::vector<std::string>{"default", "", "snooze", "Später"}));
  EXPECT_EQ(Json::parse(call("get_active").json),
            Json::parse(R"([{"id":1,"title":"Erinnerung","body":"Wasser trinken"}])"));

  // The page listens for both events before the listeners are registered and the actions fire, so
  // no event is lost.
  for (const char* e : {"notification://click", "notification://action"})
    ASSERT_TRUE(test_support::wait(app->desktop().listen("main", e)).ok);
  EXPECT_EQ(call("register_listener", {{"event", "action"}}).json, "null");
  EXPECT_EQ(call("register_listener", {{"event", "click"}}).json, "null");
  // An unknown event name is answered with the error text as a JSON string.
  EXPECT_EQ(call("register_listener", {{"event", "hover"}}).json, "\"unknown notification event: hover\"");
  // The action comes before the click, so the two events must arrive in that order.
  server.invoke_action(first.id, "snooze");
  server.invoke_action(first.id, "default");
  server.invoke_action(first.id + 100, "default");  // not ours: nothing
  const auto got = events(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].event, "notification://action");
  EXPECT_EQ(Json::parse(got[0].payload), Json::parse(R"({"id":1,"actionId":"snooze"})"));
  EXPECT_EQ(got[1].event, "notification://click");
  EXPECT_EQ(Json::parse(got[1].payload), Json::parse(R"({"id":1})"));

  // The same id again replaces the shown notification.
  EXPECT_EQ(call("show", {{"options", {{"id", 1}, {"title", "Neu"}}}}).json, "1");
  ASSERT_TRUE(server.wait_received(2));
  // Showing plugin id 1 again asks the server to replace the server's id for that notification.
  EXPECT_EQ(server.received()[1].replaces_id, first.id);
  // Batch takes the next free plugin ids, 2 and 3, in array order.
  EXPECT_EQ(call("batch", {{"notifications", {{{"title", "a"}}, {{"title", "b"}}}}}).json, "[2,3]");

  EXPECT_EQ(call("remove_active", {{"notifications", {1}}}).json, "null");
  ASSERT_TRUE(server.wait_closed(1));
  EXPECT_EQ(server.closed()[0], first.id);
  // Ids 2 and 3 remain after 1 is closed.
  EXPECT_EQ(Json::parse(call("get_active").json).size(), 2u);

  // The user dismisses one: it leaves the active list.
  server.dismiss(server.received()[2].id);
  // The dismissal comes back from the bus asynchronously, so this polls for up to a second.
  for (int i = 0; i < 100 && Json::parse(call("get_active").json).size() != 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Json::parse(call("get_active").json), Json::parse(R"([{"id":3,"title":"b","body":""}])"));
}

TEST_F(Notifications, ScheduledOnesWaitUntilTheirTimeOrTheirCancel) {
  test_support::NotificationServer server(bus.address());
  start();
  // 300 ms is short enough for the test to wait for it, while id 8 at 60 s is never due during the
  // test.
  const auto soon = in_ms(300);
  EXPECT_EQ(call("notify", {{"options", {{"id", 7}, {"title", "bald"}, {"schedule", {{"at", soon}}}}}}).json, "7");
  EXPECT_EQ(call("notify", {{"options", {{"id", 8}, {"title", "später"}, {"schedule", {{"at", in_ms(60000)}}}}}}).json,
            "8");
  auto pending = Json::parse(call("get_pending").json);
  ASSERT_EQ(pending.size(), 2u);
  // A pending entry echoes its schedule as given and fills in an empty body.
  EXPECT_EQ(pending[0], Json({{"id", 7}, {"title", "bald"}, {"body", ""}, {"schedule", {{"at", soon}}}}));
  EXPECT_EQ(server.received().size(), 0u);
  // Cancels only id 8; id 7 must still go out on time.
  EXPECT_EQ(call("cancel", {{"notifications", {8}}}).json, "null");

  ASSERT_TRUE(server.wait_received(1, 5s));
  EXPECT_EQ(server.received()[0].summary, "bald");
  // A delivered scheduled notification leaves the pending list.
  EXPECT_EQ(call("get_pending").json, "[]");
  // Waits a little past delivery to see that only id 7 was ever shown.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(Notifications, ABodyIsPlainTextAlsoWhereTheServiceReadsMarkup) {
  const std::string body = "<b>fett</b> & <img src=\"/etc/hostname\"/>";
  // Runs once with a server that lacks the "body-markup" capability and once with one that has it,
  // each on a fresh bus and app.
  for (bool markup : {false, true}) {
    test_support::PrivateSessionBus own_bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", own_bus.address().c_str(), 1);
    std::vector<std::string> caps = {"actions", "body"};
    if (markup) caps.push_back("body-markup");
    test_support::NotificationServer server(own_bus.address(), caps);
    start();
    EXPECT_TRUE(call("notify", {{"options", {{"title", "t"}, {"body", body}}}}).ok);
    ASSERT_TRUE(server.wait_received(1));
    // Where the server reads markup, <, >, & and " are sent as entities so the body shows as the
    // same plain text; otherwise it is sent unchanged.
    EXPECT_EQ(server.received()[0].body,
              markup ? "&lt;b&gt;fett&lt;/b&gt; &amp; &lt;img src=&quot;/etc/hostname&quot;/&gt;" : body);
    // The page still sees its own text.
    EXPECT_EQ(Json::parse(call("get_active").json)[0]["body"], body);
    // Destroys the app before this round's server and bus go out of scope.
    app.reset();
  }
}

TEST_F(Notifications, PermissionsMobileOnlyCommandsAndErrors) {
  start();  // no service on this bus
  // Commands that answer fixed values even with no notification service present.
  const std::pair<const char*, const char*> answers[] = {
      {"is_permission_granted", "true"},
      {"request_permission", "\"granted\""},
      {"permission_state", "\"granted\""},
      {"check_permissions", "\"granted\""},
      {"list_channels", "[]"},
      {"create_channel", "null"},
      {"delete_channel", "null"},
      {"register_action_types", "null"},
  };
  for (const auto& [command, json] : answers) EXPECT_EQ(call(command).json, json) << command;
  // Argument errors name the argument and the command, then give the reason.
  const std::string prefix = "invalid args `options` for command `plugin:notification|notify`: ";
  EXPECT_EQ(call("notify").json,
            Json(prefix + "command plugin:notification|notify missing required key options").dump());
  EXPECT_EQ(call("notify", {{"options", {{"body", "x"}}}}).json, Json(prefix + "\"title\" must be a string").dump());
  // Each entry is a rejected `options` value and the reason it gets. Ids must be whole numbers
  // from 1 to 4294967295, so 0, 4294967296 (2^32) and 1.5 fail. An action may not use the id
  // "default", which the click already takes.
  const std::pair<Json, std::string> bad[] = {
      {1, "expected an object with a \"title\""},
      {{{"title", 3}}, "\"title\" must be a string"},
      {{{"title", "x"}, {"body", false}}, "\"body\" must be a string"},
      {{{"title", "x"}, {"id", 0}}, "\"id\" must be a number from 1 to 4294967295"},
      {{{"title", "x"}, {"id", 4294967296u}}, "\"id\" must be a number from 1 to 4294967295"},
      {{{"title", "x"}, {"id", 1.5}}, "\"id\" must be a number from 1 to 4294967295"},
      {{{"title", "x"}, {"actions", {{{"id", "default"}, {"title", "t"}}}}},
       "\"actions\" must be an array of {id, title}"},
      {{{"title", "x"}, {"actions", {{{"id", "a"}}}}}, "\"actions\" must be an array of {id, title}"},
      {{{"title", "x"}, {"schedule", {{"at", 1.5}}}}, "\"schedule\" must be {\"at\": milliseconds since 1970}"},
      // Past the range of a time, not wrapped round into the past.
      {{{"title", "x"}, {"schedule", {{"at", 9223372036854775808u}}}},
       "\"schedule\" must be {\"at\": milliseconds since 1970}"},
  };
  for (const auto& [options, text] : bad)
    EXPECT_EQ(call("notify", {{"options", options}}).json, Json(prefix + text).dump()) << options.dump();
  // One bad entry rejects the whole batch, and the error names `notifications`.
  EXPECT_EQ(
      call("batch", {{"notifications", {{{"title", "x"}}, {{"title", 2}}}}}).json,
      Json("invalid args `notifications` for command `plugin:notification|batch`: \"title\" must be a string").dump());
  // Ids must be positive whole numbers, so -2 fails the whole list.
  EXPECT_EQ(call("cancel", {{"notifications", {1, -2}}}).json,
            Json("invalid args `notifications` for command `plugin:notification|cancel`: expected an array of "
                 "notification ids")
                .dump());
  // Well-formed options still fail because no service is on this bus; the answer is a JSON string
  // starting with the reason.
  auto unavailable = call("notify", {{"options", {{"title", "x"}}}});
  EXPECT_FALSE(unavailable.ok);
  EXPECT_TRUE(unavailable.json.starts_with("\"the notification could not be shown: ")) << unavailable.json;
}

}  // namespace
