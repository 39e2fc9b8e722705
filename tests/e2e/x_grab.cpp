// Another X client for the end-to-end tests. "x_grab hold ctrl+shift k" grabs the key combination, prints "held"
// and keeps it until killed; "x_grab try ctrl+alt d" exits 0 when it could grab it (and lets it go), 1 when
// another client holds it, 2 on bad arguments or without a display.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool refused = false;

int on_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) refused = true;
  return 0;
}

unsigned modifiers(std::string text) {
  unsigned m = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t plus = text.find('+', at);
    const std::string part = text.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
    if (part == "ctrl") m |= ControlMask;
    else if (part == "alt") m |= Mod1Mask;
    else if (part == "shift") m |= ShiftMask;
    else if (part == "super") m |= Mod4Mask;
    if (plus == std::string::npos) break;
    at = plus + 1;
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 2;
  const KeySym sym = XStringToKeysym(argv[3]);
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
  if (code == 0) return 2;
  XSetErrorHandler(on_error);
  const Window root = DefaultRootWindow(display);
  const unsigned mods = modifiers(argv[2]);
  XGrabKey(display, code, mods, root, True, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (std::strcmp(argv[1], "try") == 0) {
    if (!refused) XUngrabKey(display, code, mods, root);
    XCloseDisplay(display);
    return refused ? 1 : 0;
  }
  if (refused) return 1;
  std::puts("held");
  std::fflush(stdout);
  for (;;) pause();
}
