#pragma once
// The decision between starts of one program and a later start's side of the hand-over. It needs nothing but
// the C library and the JSON headers, so that a launcher can decide before anything else of the program loads.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace shell::plugins::single_instance {

using platform::Result;

inline constexpr std::string_view kPluginName = "single-instance";
// The running instance's answer once it holds a start's arguments.
inline constexpr std::string_view kTaken = "ok";

// Where the instance of `identifier` listens and locks, in a folder only this user can enter: the session's
// runtime folder, or one of our own under /tmp.
struct Places {
  std::filesystem::path socket;
  std::filesystem::path decide;  // held while a start decides
  std::filesystem::path alive;   // held by the running instance for as long as it lives
};
Result<Places> places(const std::string& identifier);

bool same_user(int fd);

// Called under the decision lock when no instance runs, with the alive lock's descriptor: it becomes the
// running instance (and keeps the descriptor) or fails.
using BecomeFirst = std::function<Result<void>(int alive)>;

// Decides one start. When an instance runs, `args` and this start's working folder go to it and the result is
// true. Otherwise `first` runs under the decision lock and the result is false; without `first` the alive lock
// is let go again (the start only looked).
Result<bool> decide(const Places& places, const std::vector<std::string>& args, const BecomeFirst& first);

}  // namespace shell::plugins::single_instance
