// From the press of the quick-capture shortcut (Ctrl+Alt+D, sent with XTest) to the window "Ravozeziv" mapped and
// holding the input focus, in the real program under a display (run it under xvfb-run). The first opening creates
// the window and is left out; every later one is timed, each after the second press has hidden the window again.
// The baseline is the X server's round trip for a key that nobody grabs (XTest events and a sync).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench/private_user.hpp"
#include "tests/e2e/harness.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

::Window find_named(Display* d, ::Window w, const char* name) {
  char* title = nullptr;
  if (XFetchName(d, w, &title) && title != nullptr) {
    const bool match = std::string_view(title) == name;
    XFree(title);
    if (match) return w;
  }
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  ::Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i) found = find_named(d, children[i], name);
  if (children) XFree(children);
  return found;
}

bool viewable(Display* d, ::Window w) {
  XWindowAttributes a{};
  return w != 0 && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

bool focused(Display* d, ::Window w) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  return focus == w;
}

void chord(Display* d, bool press) {
  for (KeySym k : {XK_Control_L, XK_Alt_L, XK_d}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), press, CurrentTime);
  XFlush(d);
}

void press_and_release(Display* d) {
  chord(d, true);
  chord(d, false);
}

template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "needs a display (run under xvfb-run)\n");
    return 1;
  }
  const bench::PrivateUser user("vorlix-bench-quick");
  int status = 0;
  {
    e2e::Program program(VORLIX_E2E_PROGRAM, {}, user.env(), user.root(), "vorlix");
    if (!program.wait_for_output("[find_vorlix_file_in_args] Evaluating args", 30s)) {
      std::fprintf(stderr, "the program did not start: %s\n", program.err().c_str());
      return 1;
    }
    std::this_thread::sleep_for(1s);  // its key grab is in place once the set-up hook ran
    ::Window quick = 0;
    const auto root_window = DefaultRootWindow(d);
    press_and_release(d);  // the first opening creates the window
    if (!wait_until([&] { return viewable(d, quick = find_named(d, root_window, "Ravozeziv")); }, 20s)) {
      std::fprintf(stderr, "the quick-capture window did not open\n");
      return 1;
    }
    std::vector<double> open_ms, baseline_ms;
    const KeyCode spare = XKeysymToKeycode(d, XK_Shift_R);  // grabbed by nobody, types nothing
    for (int i = 0; i < 41 && status == 0; ++i) {
      press_and_release(d);  // hide
      if (!wait_until([&] { return !viewable(d, quick); }, 5s)) status = 2;
      std::this_thread::sleep_for(50ms);
      const auto base = Clock::now();
      XTestFakeKeyEvent(d, spare, True, CurrentTime);
      XTestFakeKeyEvent(d, spare, False, CurrentTime);
      XSync(d, False);
      baseline_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - base).count());
      const auto start = Clock::now();
      chord(d, true);
      if (!wait_until([&] { return viewable(d, quick) && focused(d, quick); }, 5s)) status = 3;
      open_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      chord(d, false);
    }
    if (status == 0)
      std::printf("quick-capture opening: median %.2f ms over %zu openings (X round trip baseline %.3f ms)\n",
                  median(open_ms), open_ms.size(), median(baseline_ms));
    else std::fprintf(stderr, "the window did not follow the shortcut (step %d)\n", status);
  }
  XCloseDisplay(d);
  return status;
}
