// At GDK_SCALE=2 GTK counts in pixels twice the X server's; the backend answers what the X server sees, with the
// scale beside. A process of its own: GDK reads the scale once, when it opens the display.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "shell/backends/gtk/gtk_backend.hpp"
#include "shell/core/backend.hpp"
#include "tests/shell/backends/gtk/pump.hpp"
#include "tests/shell/backends/gtk/quiet_host.hpp"

namespace {

using shell_test::QuietHost;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

int field(const std::string& text, const std::string& name) {
  const auto at = text.find(name + ":");
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + name.size() + 1);
}

TEST(ScaledDesktop, WindowsMonitorsAndThePointerAnswerPhysicalPixels) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  ::setenv("GDK_SCALE", "2", 1);
  QuietHost host;
  auto backend = shell::gtk::make_backend();
  ASSERT_TRUE(backend->init(host, shell::BackendSettings{}));

  shell::WindowOptions options;
  options.label = "scaled";
  options.title = "Scaled window test";
  options.url = "about:blank";
  options.width = 400;
  options.height = 300;
  ASSERT_TRUE(backend->create_window(options));
  auto info = [&] { return backend->window_info("scaled").value_or(shell::WindowInfo{}); };
  ASSERT_TRUE(shell_test::pump_until([&] { return info().inner_size.width == 800; })) << info().inner_size.width;
  // xdotool's search dies of an X error when another test's window goes away under it on a shared display: retry.
  std::string id;
  ASSERT_TRUE(shell_test::pump_until([&] {
    id = run("xdotool search --name '^Scaled window test$' 2>/dev/null | head -1");
    return !id.empty();
  }));
  ASSERT_EQ(std::system(("xdotool windowmove " + id.substr(0, id.find('\n')) + " 300 200").c_str()), 0);
  ASSERT_TRUE(shell_test::pump_until([&] { return info().inner_position.x == 300; })) << info().inner_position.x;

  const std::string geometry = run("xwininfo -id " + id);
  const shell::WindowInfo w = info();
  EXPECT_EQ(w.scale_factor, 2.0);
  EXPECT_EQ(w.inner_position.x, field(geometry, "Absolute upper-left X")) << geometry;
  EXPECT_EQ(w.inner_position.y, field(geometry, "Absolute upper-left Y"));
  EXPECT_EQ(w.inner_size.width, field(geometry, "Width"));
  EXPECT_EQ(w.inner_size.height, field(geometry, "Height"));
  EXPECT_EQ(w.inner_size.height, 600);
  EXPECT_EQ(w.webview_size.width, 800);

  auto monitors = backend->monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 1u);  // xvfb-run -s "-screen 0 1920x1080x24"
  EXPECT_EQ(monitors->front().width, 1920u);
  EXPECT_EQ(monitors->front().height, 1080u);
  EXPECT_EQ(monitors->front().scale_factor, 2.0);
  ASSERT_TRUE(monitors->front().work_area);
  EXPECT_EQ(monitors->front().work_area->width, 1920u);

  // GTK knows the pointer to its own pixel: even positions come back exactly.
  ASSERT_EQ(std::system("xdotool mousemove 700 300"), 0);
  auto pointer = backend->pointer_position();
  ASSERT_TRUE(pointer) << pointer.error();
  EXPECT_EQ(pointer->x, 700.0);
  EXPECT_EQ(pointer->y, 300.0);
}

}  // namespace
