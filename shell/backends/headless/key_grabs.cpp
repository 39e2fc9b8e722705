/*
 * Simulates key grabs for a headless desktop. The test marks chords as held by another program and
 * presses or releases chords, while the main thread grabs, ungrabs and sets the handler. One mutex
 * guards the grabbed set, the others' set and the handler. Delivery checks the grab on the
 * caller's thread, then posts a task that checks again on the main loop, so an ungrab made in
 * between drops the key.
 */
#include "shell/backends/headless/key_grabs.hpp"

namespace shell::headless {

void HeadlessKeyGrabs::held_by_other(const KeyChord& chord) {
  std::lock_guard lock(mutex_);
  others_.insert(chord);
}

void HeadlessKeyGrabs::released_by_other(const KeyChord& chord) {
  std::lock_guard lock(mutex_);
  others_.erase(chord);
}

bool HeadlessKeyGrabs::press(const KeyChord& chord) { return deliver(chord, KeyState::Pressed); }
bool HeadlessKeyGrabs::release(const KeyChord& chord) { return deliver(chord, KeyState::Released); }

std::set<KeyChord> HeadlessKeyGrabs::grabbed() {
  std::lock_guard lock(mutex_);
  return grabbed_;
}

bool HeadlessKeyGrabs::deliver(const KeyChord& chord, KeyState state) {
  {
    std::lock_guard lock(mutex_);
    if (!grabbed_.contains(chord)) return false;
  }
  post_([this, chord, state] {
    KeyGrabHandler handler;
    {
      std::lock_guard lock(mutex_);
      if (!grabbed_.contains(chord)) return;
      handler = handler_;
    }
    // The handler is copied under the lock and called after it is released, so the handler may
    // call grab or ungrab without deadlocking on the non-recursive mutex_.
    if (handler) handler(chord, state);
  });
  return true;
}

void HeadlessKeyGrabs::set_handler(KeyGrabHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

Result<void> HeadlessKeyGrabs::grab(const KeyChord& chord) {
  std::lock_guard lock(mutex_);
  // A chord held elsewhere fails to grab. Grabbing a chord twice succeeds, since the set ignores
  // duplicates.
  if (others_.contains(chord)) return fail(std::string(kChordHeldElsewhere));
  grabbed_.insert(chord);
  return {};
}

Result<void> HeadlessKeyGrabs::ungrab(const KeyChord& chord) {
  std::lock_guard lock(mutex_);
  if (grabbed_.erase(chord) == 0) return fail(std::string(kChordNotGrabbed));
  return {};
}

}  // namespace shell::headless
