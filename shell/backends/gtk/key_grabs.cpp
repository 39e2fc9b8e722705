/*
 * Maps canonical key names and "Ctrl+Alt+D" accelerators to GDK names and KeyChords, and provides
 * the KeyGrabs implementations. On an X11 display, chords are bound through Keybinder. A map from
 * each chord to its Keybinder string and keycode lets on_press mark the pressed chord as held and
 * report Pressed. A root-window filter then reports Released when the held chord's keycode goes
 * up. Other displays get an object that refuses every grab.
 */
#include "shell/backends/gtk/key_grabs.hpp"

#include <gtk/gtk.h>
#include <keybinder.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk {
namespace {

struct Keyval {
  std::string_view key;
  std::string_view name;  // GDK key name
};

// Canonical names that are not their own GDK key name.
constexpr Keyval kKeyvals[] = {
    {"Space", "space"},
    {"Enter", "Return"},
    {"Backspace", "BackSpace"},
    {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"},
    {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"CapsLock", "Caps_Lock"},
    {"NumLock", "Num_Lock"},
    {"ScrollLock", "Scroll_Lock"},
    {"PrintScreen", "Print"},
    {"Plus", "plus"},
    {"Minus", "minus"},
    {"Equal", "equal"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"Backslash", "backslash"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"Backquote", "grave"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"NumpadAdd", "KP_Add"},
    {"NumpadSubtract", "KP_Subtract"},
    {"NumpadMultiply", "KP_Multiply"},
    {"NumpadDivide", "KP_Divide"},
    {"NumpadDecimal", "KP_Decimal"},
    {"NumpadEnter", "KP_Enter"},
    {"NumpadEqual", "KP_Equal"},
    {"AudioVolumeUp", "XF86AudioRaiseVolume"},
    {"AudioVolumeDown", "XF86AudioLowerVolume"},
    {"AudioVolumeMute", "XF86AudioMute"},
    {"MediaPlayPause", "XF86AudioPlay"},
    {"MediaPlay", "XF86AudioPlay"},
    {"MediaPause", "XF86AudioPause"},
    {"MediaStop", "XF86AudioStop"},
    {"MediaTrackNext", "XF86AudioNext"},
    {"MediaTrackPrevious", "XF86AudioPrev"},
    {"ContextMenu", "Menu"},
};

}  // namespace

std::string gdk_key_name(std::string_view key) {
  // GDK names unshifted letter keys in lower case, so "Q" becomes "q".
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return std::string(1, static_cast<char>(key[0] - 'A' + 'a'));
  // Only "Numpad" plus one character is handled here, so "Numpad5" becomes "KP_5". Longer names
  // such as "NumpadAdd" fall through to the table.
  if (key.starts_with("Numpad") && key.size() == 7) return "KP_" + std::string(key.substr(6));
  // The first match wins. Both "MediaPlayPause" and "MediaPlay" give the same GDK name.
  for (const auto& k : kKeyvals)
    if (k.key == key) return std::string(k.name);
  // A name GDK does not know passes through unchanged, and grab() then fails when parsing gives
  // keyval 0.
  return std::string(key);  // digits, F1…F24, Tab, Escape, Delete, Insert, Home, End, Pause, Help, Clear, Cancel
}

// Every segment before a '+' must be a modifier spelled exactly as written, and the text after the
// last '+' is the key. "Ctrl+Shift+K" gives Control|Shift with key "K". "K" alone gives no
// modifiers. "Ctrl+" has an empty key and gives nothing. "Ctrl++" gives nothing too, because the
// empty segment is not a modifier. A repeated modifier is simply ORed in again.
std::optional<KeyChord> chord_of(std::string_view accelerator) {
  KeyChord chord;
  for (;;) {
    const auto plus = accelerator.find('+');
    if (plus == std::string_view::npos) break;
    const auto name = accelerator.substr(0, plus);
    if (name == "Ctrl") chord.modifiers |= kControl;
    else if (name == "Alt") chord.modifiers |= kAlt;
    else if (name == "Shift") chord.modifiers |= kShift;
    else if (name == "Super") chord.modifiers |= kSuper;
    else return std::nullopt;
    accelerator.remove_prefix(plus + 1);
  }
  if (accelerator.empty()) return std::nullopt;
  // The key keeps its canonical name; keystring() maps it to the GDK name.
  chord.key = accelerator;
  return chord;
}

namespace {

// The chord in Keybinder's (GTK's) accelerator syntax: "<Ctrl><Alt>d".
std::string keystring(const KeyChord& chord) {
  std::string s;
  // The modifiers always come in the same order, so equal chords give equal strings, which
  // on_press relies on to find a chord.
  if (chord.modifiers & kControl) s += "<Ctrl>";
  if (chord.modifiers & kAlt) s += "<Alt>";
  if (chord.modifiers & kShift) s += "<Shift>";
  if (chord.modifiers & kSuper) s += "<Super>";
  return s + gdk_key_name(chord.key);
}

class X11KeyGrabs final : public KeyGrabs {
 public:
  X11KeyGrabs() {
    // Keybinder adds its own filter on every call of its set-up: once per process.
    static const bool initialised = (keybinder_init(), true);
    (void)initialised;
    // The destructor removes the filter with the same function and data pair, so the filter never
    // outlives this object.
    gdk_window_add_filter(gdk_get_default_root_window(), &X11KeyGrabs::filter, this);
  }
  ~X11KeyGrabs() override {
    gdk_window_remove_filter(gdk_get_default_root_window(), &X11KeyGrabs::filter, this);
    for (const auto& [chord, grab] : grabbed_) keybinder_unbind(grab.keystring.c_str(), &X11KeyGrabs::on_press);
  }

  void set_handler(KeyGrabHandler handler) override { handler_ = std::move(handler); }

  Result<void> grab(const KeyChord& chord) override {
    // A duplicate is refused before Keybinder is touched.
    if (grabbed_.contains(chord)) return fail("the key combination is grabbed already");
    Grab grab{keystring(chord), 0};
    guint keyval = 0;
    GdkModifierType mods{};
    // The Keybinder string is parsed back here, so a key GDK cannot name fails with a clear reason
    // instead of inside Keybinder.
    gtk_accelerator_parse(grab.keystring.c_str(), &keyval, &mods);
    if (keyval == 0) return fail("the key " + chord.key + " is unknown to this desktop");
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) ||
        n == 0)
      return fail("the key " + chord.key + " is not on this keyboard");
    // Only the first keycode that produces the keyval is kept, and the release filter compares
    // against that keycode alone.
    grab.keycode = keys[0].keycode;
    g_free(keys);
    // Keybinder traps the X error of a grab that another client holds and answers false.
    auto& stored = grabbed_.emplace(chord, std::move(grab)).first->second;
    if (!keybinder_bind(stored.keystring.c_str(), &X11KeyGrabs::on_press, this)) {
      grabbed_.erase(chord);
      return fail(std::string(kChordHeldElsewhere));
    }
    return {};
  }

  Result<void> ungrab(const KeyChord& chord) override {
    auto it = grabbed_.find(chord);
    if (it == grabbed_.end()) return fail(std::string(kChordNotGrabbed));
    keybinder_unbind(it->second.keystring.c_str(), &X11KeyGrabs::on_press);
    // Forgetting a held chord that is being ungrabbed means no Released is reported for it later.
    if (held_ && *held_ == chord) held_.reset();
    grabbed_.erase(it);
    return {};
  }

 private:
  struct Grab {
    std::string keystring;
    unsigned keycode = 0;
  };

  // The chord is found by comparing keystrings one by one. A new press replaces whatever chord was
  // held before.
  static void on_press(const char* keystring, void* data) {
    auto* self = static_cast<X11KeyGrabs*>(data);
    for (const auto& [chord, grab] : self->grabbed_)
      if (grab.keystring == keystring) {
        self->held_ = chord;
        if (self->handler_) self->handler_(chord, KeyState::Pressed);
        return;
      }
  }

  // A grab stays active from the press until the key goes up, so the release comes to this client whatever
  // modifiers are still held.
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11KeyGrabs*>(data);
    const auto* event = static_cast<const XEvent*>(native);
    // The filter always returns GDK_FILTER_CONTINUE, so GDK still handles every event it sees.
    if (event->type != KeyRelease || !self->held_) return GDK_FILTER_CONTINUE;
    auto it = self->grabbed_.find(*self->held_);
    if (it == self->grabbed_.end() || it->second.keycode != event->xkey.keycode) return GDK_FILTER_CONTINUE;
    // The chord is copied and held_ cleared before the handler runs, so a handler that grabs or
    // ungrabs finds no chord held.
    const KeyChord chord = *self->held_;
    self->held_.reset();
    if (self->handler_) self->handler_(chord, KeyState::Released);
    return GDK_FILTER_CONTINUE;
  }

  KeyGrabHandler handler_;
  std::map<KeyChord, Grab> grabbed_;
  // At most one chord is tracked as held at a time.
  std::optional<KeyChord> held_;
};

// A desktop without X11 key grabs: every grab fails with the reason.
class NoKeyGrabs final : public KeyGrabs {
 public:
  void set_handler(KeyGrabHandler) override {}
  Result<void> grab(const KeyChord&) override { return fail("global shortcuts need an X11 display"); }
  // No grab ever succeeds here, so every ungrab reports the chord as not grabbed.
  Result<void> ungrab(const KeyChord&) override { return fail(std::string(kChordNotGrabbed)); }
};

}  // namespace

std::unique_ptr<KeyGrabs> make_key_grabs() {
#ifdef GDK_WINDOWING_X11
  // A build with X11 support may still run on another display, such as Wayland, so the display
  // type is checked at run time.
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) return std::make_unique<X11KeyGrabs>();
#endif
  return std::make_unique<NoKeyGrabs>();
}

}  // namespace shell::gtk
