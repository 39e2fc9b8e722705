#pragma once
// Key grabs of the headless desktop: recorded, and pressed and released by the test as a user would.
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/core/key_grabs.hpp"

namespace shell::headless {

class HeadlessKeyGrabs final : public KeyGrabs {
 public:
  explicit HeadlessKeyGrabs(std::function<void(std::move_only_function<void()>)> post_to_main)
      : post_(std::move(post_to_main)) {}

  // --- what the test drives (thread-safe) ---
  // Another program holds `chord`: grabbing it fails until released_by_other().
  void held_by_other(const KeyChord& chord);
  void released_by_other(const KeyChord& chord);
  // The user presses or releases `chord`; false (and nothing delivered) when this program does not hold it.
  bool press(const KeyChord& chord);
  bool release(const KeyChord& chord);
  std::set<KeyChord> grabbed();

  // --- KeyGrabs (main thread) ---
  void set_handler(KeyGrabHandler handler) override;
  Result<void> grab(const KeyChord& chord) override;
  Result<void> ungrab(const KeyChord& chord) override;

 private:
  bool deliver(const KeyChord& chord, KeyState state);
  std::function<void(std::move_only_function<void()>)> post_;
  std::mutex mutex_;
  KeyGrabHandler handler_;
  std::set<KeyChord> grabbed_;
  std::set<KeyChord> others_;
};

}  // namespace shell::headless
