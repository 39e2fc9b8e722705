#pragma once
// System-wide key grabs: a chord held by this program wherever the focus is. A backend that has them hands out one
// KeyGrabs (Backend::key_grabs()); every operation runs on the main thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/core/result.hpp"

namespace shell {

enum KeyModifier : std::uint8_t {
  kShift = 1,
  kControl = 2,
  kAlt = 4,
  kSuper = 8,
};

// `key` is a key's canonical name: "A"…"Z", "0"…"9", "F1"…"F24" or a named key ("Space", "ArrowUp",
// "NumpadAdd", …) as the global-shortcut plug-in writes them.
struct KeyChord {
  std::uint8_t modifiers = 0;
  std::string key;

  bool operator==(const KeyChord&) const = default;
  auto operator<=>(const KeyChord&) const = default;
};

enum class KeyState { Pressed, Released };

// The refusals every backend gives, so that the program and its tests see one text.
inline constexpr std::string_view kChordHeldElsewhere = "the key combination is held by another program";
inline constexpr std::string_view kChordNotGrabbed = "the key combination is not grabbed";

// Called on the main thread for every press and every release of a grabbed chord.
using KeyGrabHandler = std::function<void(const KeyChord&, KeyState)>;

class KeyGrabs {
 public:
  virtual ~KeyGrabs() = default;
  virtual void set_handler(KeyGrabHandler handler) = 0;
  // Fails with the reason, for instance when another program holds the chord.
  virtual Result<void> grab(const KeyChord& chord) = 0;
  virtual Result<void> ungrab(const KeyChord& chord) = 0;
};

}  // namespace shell
