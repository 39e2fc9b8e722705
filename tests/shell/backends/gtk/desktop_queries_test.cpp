// The GTK backend's view of the desktop under Xvfb: monitors and pointer in physical pixels, and a tray without a
// session bus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shell/backends/gtk/desktop_queries.hpp"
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

// A desktop that scales by a fraction does so through the font resolution, which WebKit turns into a zoom of every
// page: the monitor's scale factor is what a page's CSS pixel measures. CI runs this once more with
// GDK_DPI_SCALE=1.5.
TEST_F(GtkDesktop, TheScaleFactorIsWhatAPageSees) {
  const char* dpi_scale = std::getenv("GDK_DPI_SCALE");
  const double expected = dpi_scale != nullptr ? std::atof(dpi_scale) : 1.0;
  auto monitors = backend_->monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_DOUBLE_EQ(monitors->front().scale_factor, expected);
  EXPECT_EQ(monitors->front().width, 1920u);  // geometry stays in physical pixels
}

TEST_F(GtkDesktop, ATrayWithoutASessionBusIsRefusedWithTheReason) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  shell::TrayOptions tray;
  tray.id = "t";
  auto shown = backend_->set_tray(tray);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().rfind("no session bus: ", 0), 0u) << shown.error();
}

template <class T>
T* find_child(GtkWidget* widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return reinterpret_cast<T*>(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  T* found = nullptr;
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next)
    found = find_child<T>(GTK_WIDGET(c->data), type);
  g_list_free(children);
  return found;
}

// Accelerators show their keys beside the label, an icon item shows its icon at the menu size.
TEST_F(GtkDesktop, MenuItemsShowTheirAcceleratorsAndIcons) {
  using Kind = shell::MenuEntry::Kind;
  shell::MenuEntry text{Kind::Text, "n", "Neu", true, false, "Ctrl+Shift+N", std::nullopt, {}};
  shell::MenuEntry check{Kind::Check, "c", "Haken", true, true, "F5", std::nullopt, {}};
  shell::Image red{std::vector<std::uint8_t>(64 * 32 * 4, 0xff), 64, 32};
  shell::MenuEntry icon{Kind::Icon, "i", "Bild", true, false, "Alt+ArrowUp", red, {}};
  shell::MenuEntry plain{Kind::Text, "p", "Ohne", true, false, std::nullopt, std::nullopt, {}};
  GtkWidget* menu = shell::gtk::build_menu({text, check, icon, plain}, false, [](const std::string&) {});
  g_object_ref_sink(menu);
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  ASSERT_EQ(g_list_length(items), 4u);
  struct Expected {
    guint key;
    GdkModifierType mods;
  };
  const Expected expected[] = {{GDK_KEY_n, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
                               {GDK_KEY_F5, GdkModifierType{}},
                               {GDK_KEY_Up, GDK_MOD1_MASK},
                               {0, GdkModifierType{}}};
  int i = 0;
  for (GList* item = items; item != nullptr; item = item->next, ++i) {
    auto* label = find_child<GtkAccelLabel>(GTK_WIDGET(item->data), GTK_TYPE_ACCEL_LABEL);
    ASSERT_NE(label, nullptr) << i;
    guint key = 0;
    GdkModifierType mods{};
    gtk_accel_label_get_accel(label, &key, &mods);
    EXPECT_EQ(key, expected[i].key) << i;
    EXPECT_EQ(mods, expected[i].mods) << i;
  }
  auto* image = find_child<GtkImage>(GTK_WIDGET(g_list_nth_data(items, 2)), GTK_TYPE_IMAGE);
  ASSERT_NE(image, nullptr);
  GdkPixbuf* shown = gtk_image_get_pixbuf(image);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(shown), 16);
  EXPECT_EQ(gdk_pixbuf_get_height(shown), 8);
  EXPECT_EQ(find_child<GtkImage>(GTK_WIDGET(items->data), GTK_TYPE_IMAGE), nullptr);
  g_list_free(items);
  g_object_unref(menu);
}

}  // namespace
