// The bridge's native end in a running shell on the headless desktop: values with raw byte arrays, how they
// reach the page, calls whose typed arrays came raw, and bodies of pages that went away.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "shell/bridge/byte_refs.hpp"
#include "shell/core/args.hpp"
#include "shell/core/runtime.hpp"
#include "tests/support/running_app.hpp"

namespace {

using shell::Bytes;
using shell::PageValue;
using test_support::RunningApp;

constexpr const char* kFrontend = "https://app.example.test/";

shell::AppContext context() {
  shell::AppContext ctx;
  ctx.config.identity = {"Test", "1.0.0", "test.shell.bridge"};
  shell::WindowConfig main;
  main.label = "main";
  ctx.config.windows.push_back(main);
  ctx.config.frontend_url = kFrontend;
  return ctx;
}

std::string numbers(std::size_t n, int value) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(value);
  return out + "]";
}

// "value": answers the value the test put in `answer`; "held": answers from a worker once `release` is set;
// "read": gives the sizes of the byte arguments it reads, or the first error.
struct Commands {
  PageValue answer;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
};

shell::Builder builder(Commands& commands) {
  shell::Builder b;
  b.invoke_handler([&commands](shell::Invoke&& call) {
    if (call.command() == "value") {
      call.resolve_value(commands.answer);
      return true;
    }
    if (call.command() == "held") {
      call.app().runtime().spawn([call = std::move(call), wait = commands.released]() mutable {
        wait.wait();
        call.resolve_value(PageValue{shell::bridge::bytes_reference(0), {Bytes(1 << 16, 3)}});
      });
      return true;
    }
    if (call.command() == "read") {
      std::string sizes;
      for (const char* key : {"data", "frame"}) {
        auto bytes = call.args().optional_bytes(key);
        if (!bytes) return call.reject(bytes.error()), true;
        sizes += (sizes.empty() ? "" : ",") + (*bytes ? std::to_string((*bytes)->size()) : std::string("null"));
      }
      call.resolve_json("[" + sizes + "]");
      return true;
    }
    return false;
  });
  return b;
}

struct Bridge : ::testing::Test {
  void SetUp() override { test_support::isolate_user_folders(); }
};

TEST_F(Bridge, ValuesReachThePageAsPlainJsonWithLargeArraysRaw) {
  Commands commands;
  RunningApp app(builder(commands), context());
  ASSERT_TRUE(app.running()) << app.build_error();
  const Bytes big(5000, 1);
  struct Case {
    const char* name;
    PageValue value;
    std::string seen;
    std::size_t raw;
  };
  const Case cases[] = {
      {"nested and several",
       {R"({"a":[{"f":{"__shell_bytes__":1}}],"b":{"__shell_bytes__":0}})", {big, Bytes(4096, 2)}},
       R"({"a":[{"f":)" + numbers(4096, 2) + R"(}],"b":)" + numbers(5000, 1) + "}",
       2},
      {"empty among large",
       {R"([{"__shell_bytes__":0},{"__shell_bytes__":1}])", {Bytes{}, big}},
       "[[]," + numbers(5000, 1) + "]",
       2},
      // Small arrays cost less as numbers in the text.
      {"small only",
       {R"({"x":{"__shell_bytes__":0},"y":{"__shell_bytes__":1}})", {Bytes{7}, Bytes{}}},
       R"({"x":[7],"y":[]})",
       0},
      {"no arrays", {R"({"k":"v"})", {}}, R"({"k":"v"})", 0},
  };
  for (const auto& c : cases) {
    commands.answer = c.value;
    auto a = app.call("main", "value");
    EXPECT_TRUE(a.ok) << c.name;
    EXPECT_EQ(a.json, c.seen) << c.name;
    EXPECT_EQ(a.raw_arrays, c.raw) << c.name;
  }
  EXPECT_EQ(app.desktop().channel_bodies_waiting(), 0u);
}

// Commands that write their bytes as numbers still hand the page raw arrays once the text is large.
TEST_F(Bridge, LargeJsonAnswersAndEventsGiveTheirByteArraysRaw) {
  Commands commands;
  RunningApp app(builder(commands), context());
  const std::string frame = numbers(700000, 255);
  commands.answer = PageValue{R"({"frame":)" + frame + R"(,"small":[1,2],"mixed":[1,300],"s":"[9,9]"})", {}};
  auto a = app.call("main", "value");
  EXPECT_EQ(a.json, commands.answer.json);
  EXPECT_EQ(a.raw_arrays, 1u);

  ASSERT_TRUE(test_support::wait(app.desktop().listen("main", "area://frame")).ok);
  (void)app.app().emit("area://frame", R"({"frame_type":1,"payload":)" + frame + "}");
  app.settle();
  auto events = app.desktop().events("main");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"frame_type":1,"payload":)" + frame + "}");
  EXPECT_EQ(events[0].raw_arrays, 1u);
}

TEST_F(Bridge, ByteArgumentsComeRawOrAsNumbers) {
  Commands commands;
  RunningApp app(builder(commands), context());
  struct Case {
    const char* name;
    std::string args;
    std::vector<Bytes> raw;
    bool ok;
    std::string json;
  };
  const Case cases[] = {
      {"raw",
       R"({"data":{"__shell_bytes__":1},"frame":{"__shell_bytes__":0}})",
       {Bytes(3), Bytes(1 << 20)},
       true,
       "[1048576,3]"},
      {"numbers beside raw", R"({"data":[1,2],"frame":{"__shell_bytes__":0}})", {Bytes{}}, true, "[2,0]"},
      {"plain numbers", R"({"data":[1,2,3],"frame":null})", {}, true, "[3,null]"},
      {"missing array",
       R"({"data":{"__shell_bytes__":2}})",
       {Bytes{1}},
       false,
       "\"invalid args `data` for command `read`: byte array 2 did not arrive with the call\""},
      // Anything else that is not an array stays a type error.
      {"other object",
       R"({"data":{"__shell_bytes__":0,"x":1}})",
       {Bytes{1}},
       false,
       "\"invalid args `data` for command `read`: invalid type: map, expected a sequence\""},
  };
  for (const auto& c : cases) {
    auto a = test_support::wait(app.desktop().invoke_raw("main", "read", c.args, c.raw));
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.json, c.json) << c.name;
  }
  // The page's events carry raw arrays on to their listeners.
  ASSERT_TRUE(test_support::wait(app.desktop().listen("main", "area://echo")).ok);
  auto emitted = test_support::wait(
      app.desktop().invoke_raw("main", "plugin:event|emit",
                               R"({"event":"area://echo","payload":{"b":{"__shell_bytes__":0}}})", {Bytes(5000, 4)}));
  EXPECT_TRUE(emitted.ok);
  app.settle();
  auto events = app.desktop().events("main");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"b":)" + numbers(5000, 4) + "}");
  EXPECT_EQ(events[0].raw_arrays, 1u);
}

// An answer whose page navigated away while it was on its way never reaches the next page, and no body of the
// old page stays behind.
TEST_F(Bridge, APageThatNavigatesWhileABodyIsOnItsWayDropsIt) {
  Commands commands;
  RunningApp app(builder(commands), context());
  auto held = app.desktop().invoke("main", "held");
  app.desktop().load_page("main", kFrontend);
  ASSERT_TRUE(app.desktop().wait_loaded("main"));
  commands.release.set_value();
  app.settle();
  app.settle();
  // The old page's call is gone with it (its promise was dropped), never settled by the late answer.
  EXPECT_THROW(held.get(), std::future_error);
  EXPECT_EQ(app.desktop().channel_bodies_waiting(), 0u);

  auto after = app.call("main", "held");
  EXPECT_EQ(after.raw_arrays, 1u);
  EXPECT_EQ(app.desktop().channel_bodies_waiting(), 0u);
}

}  // namespace
