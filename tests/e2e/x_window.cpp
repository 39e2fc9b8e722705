/*
 * Opens its own connection to the default X display, sends the window a WM_PROTOCOLS client
 * message carrying WM_DELETE_WINDOW, then closes the connection; with no display it does nothing.
 */
#include "tests/e2e/x_window.hpp"

#include <X11/Xlib.h>

namespace e2e {

void request_close(const std::string& id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  // Base 0 lets std::stoul accept decimal or 0x-prefixed hex; text that is not a number throws.
  event.xclient.window = std::stoul(id, nullptr, 0);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XCloseDisplay(display);
}

}  // namespace e2e
