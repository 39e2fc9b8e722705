/*
 * Parses shortcut texts into an Accelerator and prints them back in canonical form.
 * parse_accelerator splits the text at each "+", trims spaces and tabs from each part, and tries
 * the part first as a modifier, ORing in its bit, then as a key. Both lookups ignore ASCII letter
 * case. The key must be the last part. accelerator_text writes the modifier bits in a fixed order
 * and then the key, so "cmdorctrl + shift + a" parses to modifiers 3 with key "A" and prints as
 * "Ctrl+Shift+A".
 */
#include "shell/plugins/global_shortcut/accelerator.hpp"

#include <optional>

namespace shell::plugins {
namespace {

// These must match the bits listed on Accelerator::modifiers, because the plug-in passes modifiers
// on unchanged as a KeyChord.
constexpr std::uint8_t kShift = 1, kControl = 2, kAlt = 4, kSuper = 8;

// `text` is a spelling a page may write and `canonical` is what goes into Accelerator::key.
// Several spellings share one canonical name, so "Esc+..." and "Escape+..." give equal
// accelerators.
struct Name {
  std::string_view text;
  std::string_view canonical;
};

// Named keys and the other spellings pages use for them; compared without regard to letter case.
constexpr Name kNamedKeys[] = {
    {"Space", "Space"},
    {"Tab", "Tab"},
    {"Enter", "Enter"},
    {"Return", "Enter"},
    {"Escape", "Escape"},
    {"Esc", "Escape"},
    {"Backspace", "Backspace"},
    {"Delete", "Delete"},
    {"Del", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "PageUp"},
    {"PageDown", "PageDown"},
    {"Up", "ArrowUp"},
    {"ArrowUp", "ArrowUp"},
    {"Down", "ArrowDown"},
    {"ArrowDown", "ArrowDown"},
    {"Left", "ArrowLeft"},
    {"ArrowLeft", "ArrowLeft"},
    {"Right", "ArrowRight"},
    {"ArrowRight", "ArrowRight"},
    {"CapsLock", "CapsLock"},
    {"NumLock", "NumLock"},
    {"ScrollLock", "ScrollLock"},
    {"PrintScreen", "PrintScreen"},
    {"PrtSc", "PrintScreen"},
    {"Pause", "Pause"},
    {"Plus", "Plus"},
    {"Minus", "Minus"},
    {"-", "Minus"},
    {"Equal", "Equal"},
    {"=", "Equal"},
    {"Comma", "Comma"},
    {",", "Comma"},
    {"Period", "Period"},
    {".", "Period"},
    {"Slash", "Slash"},
    {"/", "Slash"},
    {"Backslash", "Backslash"},
    {"\\", "Backslash"},
    {"Semicolon", "Semicolon"},
    {";", "Semicolon"},
    {"Quote", "Quote"},
    {"'", "Quote"},
    {"Backquote", "Backquote"},
    {"`", "Backquote"},
    {"BracketLeft", "BracketLeft"},
    {"[", "BracketLeft"},
    {"BracketRight", "BracketRight"},
    {"]", "BracketRight"},
    {"Num0", "Numpad0"},
    {"Numpad0", "Numpad0"},
    {"Num1", "Numpad1"},
    {"Numpad1", "Numpad1"},
    {"Num2", "Numpad2"},
    {"Numpad2", "Numpad2"},
    {"Num3", "Numpad3"},
    {"Numpad3", "Numpad3"},
    {"Num4", "Numpad4"},
    {"Numpad4", "Numpad4"},
    {"Num5", "Numpad5"},
    {"Numpad5", "Numpad5"},
    {"Num6", "Numpad6"},
    {"Numpad6", "Numpad6"},
    {"Num7", "Numpad7"},
    {"Numpad7", "Numpad7"},
    {"Num8", "Numpad8"},
    {"Numpad8", "Numpad8"},
    {"Num9", "Numpad9"},
    {"Numpad9", "Numpad9"},
    {"NumAdd", "NumpadAdd"},
    {"NumpadAdd", "NumpadAdd"},
    {"NumSub", "NumpadSubtract"},
    {"NumpadSubtract", "NumpadSubtract"},
    {"NumMult", "NumpadMultiply"},
    {"NumpadMultiply", "NumpadMultiply"},
    {"NumDiv", "NumpadDivide"},
    {"NumpadDivide", "NumpadDivide"},
    {"NumDec", "NumpadDecimal"},
    {"NumpadDecimal", "NumpadDecimal"},
    {"NumEnter", "NumpadEnter"},
    {"NumpadEnter", "NumpadEnter"},
    {"NumEqual", "NumpadEqual"},
    {"NumpadEqual", "NumpadEqual"},
    {"VolumeUp", "AudioVolumeUp"},
    {"AudioVolumeUp", "AudioVolumeUp"},
    {"VolumeDown", "AudioVolumeDown"},
    {"AudioVolumeDown", "AudioVolumeDown"},
    {"VolumeMute", "AudioVolumeMute"},
    {"AudioVolumeMute", "AudioVolumeMute"},
    {"MediaPlayPause", "MediaPlayPause"},
    {"MediaPlay", "MediaPlay"},
    {"MediaPause", "MediaPause"},
    {"MediaStop", "MediaStop"},
    {"MediaNextTrack", "MediaTrackNext"},
    {"MediaTrackNext", "MediaTrackNext"},
    {"MediaPreviousTrack", "MediaTrackPrevious"},
    {"MediaTrackPrevious", "MediaTrackPrevious"},
    {"ContextMenu", "ContextMenu"},
    {"Menu", "ContextMenu"},
    {"Help", "Help"},
    {"Clear", "Clear"},
    {"Cancel", "Cancel"},
};

// One spelling and the bit it sets. Several spellings set the same bit.
struct Modifier {
  std::string_view text;
  std::uint8_t bit;
};

// CommandOrControl and CmdOrCtrl set Control, while Command and Cmd set Super. No two spellings
// are equal without regard to case, so the order of entries does not change any result.
constexpr Modifier kModifiers[] = {
    {"CommandOrControl", kControl},
    {"CmdOrCtrl", kControl},
    {"Control", kControl},
    {"Ctrl", kControl},
    {"Alt", kAlt},
    {"Option", kAlt},
    {"Shift", kShift},
    {"Super", kSuper},
    {"Meta", kSuper},
    {"Command", kSuper},
    {"Cmd", kSuper},
};

// ASCII only. Other bytes, including UTF-8 bytes, are returned unchanged, so non-ASCII letters
// compare exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equality without regard to ASCII letter case. Different lengths are never equal.
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// A prefix test without regard to case, so "keyq" starts with "Key".
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same(text.substr(0, prefix.size()), prefix);
}

// The bit of the table entry equal to `part`, or nothing.
std::optional<std::uint8_t> modifier(std::string_view part) {
  for (const auto& m : kModifiers)
    if (same(part, m.text)) return m.bit;
  return std::nullopt;
}

// The canonical key name, or nothing. Tests run in order: a single character, "KeyX", "DigitN",
// F-keys, then the named-key table.
std::optional<std::string> key(std::string_view part) {
  // Accepts exactly one ASCII letter or digit and upper-cases letters, so "d" gives "D".
  // Punctuation such as "-" is left to the named-key table, which maps it to "Minus".
  auto single = [](std::string_view p) -> std::optional<std::string> {
    if (p.size() != 1) return std::nullopt;
    const char c = p[0];
    if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::string(1, c);
    return std::nullopt;
  };
  if (auto k = single(part)) return k;
  // The fourth character must be a letter. `single` then upper-cases it, so "keyq" gives "Q".
  if (starts_with(part, "Key") && part.size() == 4 && lower(part[3]) >= 'a' && lower(part[3]) <= 'z')
    return single(part.substr(3));
  // "Digit7" gives "7". Only a digit reaches `single` here.
  if (starts_with(part, "Digit") && part.size() == 6 && part[5] >= '0' && part[5] <= '9') return single(part.substr(5));
  // F1 … F24, without leading zeros.
  if (part.size() >= 2 && part.size() <= 3 && lower(part[0]) == 'f' && part[1] >= '1' && part[1] <= '9') {
    // The second character is 1 to 9, so "F0" and "F05" never reach this point. Any two- or
    // three-character "f"+digit text is settled here and never reaches the named-key table.
    int n = part[1] - '0';
    if (part.size() == 3) {
      // A third character that is not a digit fails outright, so "F1x" gives nothing.
      if (part[2] < '0' || part[2] > '9') return std::nullopt;
      n = n * 10 + (part[2] - '0');
    }
    // Always upper case with no leading zero: "f12" gives n = 12 and "F12". "F25" gives nothing.
    if (n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  // Last comes the named-key table, compared without regard to case, so "esc" gives "Escape".
  for (const auto& k : kNamedKeys)
    if (same(part, k.text)) return std::string(k.canonical);
  return std::nullopt;
}

// Only spaces and tabs are removed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Quotes the whole original text, so error("no key", "Ctrl+Alt") gives `no key in shortcut
// "Ctrl+Alt"`.
std::unexpected<std::string> error(std::string what, std::string_view text) {
  return std::unexpected<std::string>(std::move(what) + " in shortcut \"" + std::string(text) + "\"");
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  // Blank or whitespace-only text gets its own message rather than "empty part".
  if (trim(text).empty()) return std::unexpected<std::string>("empty shortcut");
  Accelerator result;
  bool have_key = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    // With no "+" left, npos as the length takes the rest of the text.
    const std::string_view part = trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    // Catches "Ctrl++A", a leading or trailing "+", and blank parts. This means the plus key must
    // be written "Plus".
    if (part.empty()) return error("empty part", text);
    // Any part after the key is refused, even a modifier: "A+Ctrl" fails with `"Ctrl" after the
    // key`.
    if (have_key) return error("\"" + std::string(part) + "\" after the key", text);
    if (auto m = modifier(part)) {
      // A repeated modifier sets the same bit again, so "Ctrl+Control+A" equals "Ctrl+A".
      result.modifiers |= *m;
    } else if (auto k = key(part)) {
      result.key = std::move(*k);
      have_key = true;
    } else {
      return error("unknown key \"" + std::string(part) + "\"", text);
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Text made only of modifiers, such as "Ctrl+Alt", ends here.
  if (!have_key) return error("no key", text);
  return result;
}

// The order is fixed whatever the input order, so "Shift+Ctrl+a" prints "Ctrl+Shift+A". Bits other
// than these four are not printed.
std::string accelerator_text(const Accelerator& accelerator) {
  std::string out;
  if (accelerator.modifiers & kControl) out += "Ctrl+";
  if (accelerator.modifiers & kAlt) out += "Alt+";
  if (accelerator.modifiers & kShift) out += "Shift+";
  if (accelerator.modifiers & kSuper) out += "Super+";
  return out + accelerator.key;
}

}  // namespace shell::plugins
