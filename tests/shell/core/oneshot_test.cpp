#include "shell/core/oneshot.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using Outcome = shell::Result<std::string>;

// Whichever comes first, the outcome or the listener, the listener runs exactly once with it.
TEST(Oneshot, TheListenerGetsTheValueOrClosedInEitherOrder) {
  for (const bool listen_first : {true, false}) {
    for (const bool send : {true, false}) {
      auto [sender, receiver] = shell::oneshot<std::string>();
      int runs = 0;
      Outcome got = shell::fail("unset");
      auto listen = [&] {
        receiver.on_result([&](Outcome outcome) {
          ++runs;
          got = std::move(outcome);
        });
      };
      if (listen_first) listen();
      {
        auto held = std::move(sender);
        if (send) held.send("picked");
      }  // an unsent sender closes here
      if (!listen_first) listen();
      EXPECT_EQ(runs, 1) << listen_first << send;
      if (send) {
        EXPECT_EQ(got, Outcome("picked"));
      } else {
        EXPECT_EQ(got, Outcome(shell::fail("channel closed")));
      }
    }
  }
}

}  // namespace
