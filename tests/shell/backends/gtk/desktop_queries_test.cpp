// The GTK backend's view of the desktop under Xvfb: monitors and pointer in physical pixels, and a tray without a
// session bus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shell/backends/gtk/gtk_backend.hpp"
#include "shell/core/backend.hpp"
#include "tests/shell/backends/gtk/quiet_host.hpp"

namespace {

using shell_test::QuietHost;

class GtkDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    backend_ = shell::gtk::make_backend();
    ASSERT_TRUE(backend_->init(host_, shell::BackendSettings{}));
  }
  QuietHost host_;
  std::unique_ptr<shell::Backend> backend_;
};

TEST_F(GtkDesktop, MonitorsAndPointerAreInPhysicalPixels) {
  auto monitors = backend_->monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 1u);  // xvfb-run -s "-screen 0 1920x1080x24"
  const auto& m = monitors->front();
  EXPECT_EQ(m.position.x, 0);
  EXPECT_EQ(m.position.y, 0);
  EXPECT_EQ(m.width, 1920u);
  EXPECT_EQ(m.height, 1080u);
  EXPECT_EQ(m.scale_factor, 1.0);

  ASSERT_EQ(std::system("xdotool mousemove 700 300"), 0);
  auto pointer = backend_->pointer_position();
  ASSERT_TRUE(pointer) << pointer.error();
  EXPECT_EQ(pointer->x, 700.0);
  EXPECT_EQ(pointer->y, 300.0);
}

TEST_F(GtkDesktop, ATrayWithoutASessionBusIsRefusedWithTheReason) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  shell::TrayOptions tray;
  tray.id = "t";
  auto shown = backend_->set_tray(tray);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().rfind("no session bus: ", 0), 0u) << shown.error();
}

}  // namespace
