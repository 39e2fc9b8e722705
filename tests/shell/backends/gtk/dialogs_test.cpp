// Native dialogs of the GTK backend on a real display: shown without a nested loop, answered through their
// completion once the user (here, a synthesized key press or button) is done with them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/backends/gtk/gtk_backend.hpp"
#include "shell/core/backend.hpp"
#include "tests/shell/backends/gtk/pump.hpp"

namespace {

// Answers no page traffic at all and returns false for every window event, so nothing a dialog
// does can be held back by the host.
class NoHost final : public shell::BackendHost {
 public:
  void on_page_message(std::string_view, std::string_view, std::string) override {}
  void on_page_reset(std::string_view) override {}
  bool on_window_event(std::string_view, shell::WindowEventKind) override { return false; }
};

using shell_test::pump_until;

// The last mapped top-level window that `is_kind` accepts, or null.
template <class Check>
GtkWidget* mapped_toplevel(Check is_kind) {
  // Later matches overwrite earlier ones, so the last mapped window in GTK's list wins. A dialog
  // that exists but is not mapped yet is skipped, so pumping until this is non-null waits until
  // the dialog is really on screen.
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w != nullptr; w = w->next) {
    auto* widget = GTK_WIDGET(w->data);
    if (is_kind(widget) && gtk_widget_get_mapped(widget)) found = widget;
  }
  // Only the list is freed here; the windows in it stay with GTK.
  g_list_free(all);
  return found;
}

// Delivers an Escape key press to `widget`'s window as GDK would from the keyboard. Kept in this process: a key sent
// through the X server would need the display's input focus, which other tests on the same display also move.
void press_escape(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkDisplay* display = gdk_window_get_display(window);
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // The event keeps its own reference to the window, which gdk_event_free releases again.
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = GDK_KEY_Escape;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // A keycode from the keymap makes the press look like one from the keyboard; if the lookup finds
  // nothing, the code stays 0 and only the keyval names the key.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Escape, &keys, &count) &&
      count > 0)
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  // A key press from a real keyboard carries the seat's keyboard device, so this one gets it too.
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Asks the filter about a bare display name with no MIME type or path, so only name patterns
// decide the answer.
bool filter_admits(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info) != FALSE;
}

class GtkDialogs : public ::testing::Test {
 protected:
  // One backend serves every test of the suite. Without a display it is never created, and SetUp
  // skips each test instead.
  static void SetUpTestSuite() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return;
    // The raw pointer owns the backend from here on, until TearDownTestSuite deletes it.
    backend_ = shell::gtk::make_backend().release();
    shell::BackendSettings settings;
    settings.app_name = "shell-gtk-dialog-test";
    auto started = backend_->init(host_, settings);
    ASSERT_TRUE(started) << started.error();
  }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  void SetUp() override {
    if (backend_ == nullptr) GTEST_SKIP() << "needs a display; run under xvfb-run";
  }

  // The backend was given a reference to this host in init, so the host is static and outlives the
  // backend.
  static inline NoHost host_;
  static inline shell::Backend* backend_ = nullptr;
};

TEST_F(GtkDialogs, SaveDialogShowsItsSettingsAndEscapeAnswersNothing) {
  shell::FileDialogOptions options;
  options.mode = shell::FileDialogMode::Save;
  options.file_name = "backup.vorlix";
  options.filters = {{"Vorlix", {"vorlix"}}};
  options.default_extension = "vorlix";
  bool answered = false;
  // Starts out holding an empty list, so the final has_value check can only pass if the completion
  // really ran and wrote nullopt.
  std::optional<std::vector<std::filesystem::path>> picked{std::vector<std::filesystem::path>{}};
  backend_->show_file_dialog(options, [&](std::optional<std::vector<std::filesystem::path>> result) {
    answered = true;
    picked = std::move(result);
  });
  EXPECT_FALSE(answered);  // shown, not run: the call came back at once

  GtkWidget* dialog = nullptr;
  // Runs the main loop until the chooser is mapped; the check returns false if it never appears.
  ASSERT_TRUE(pump_until([&] {
    dialog = mapped_toplevel([](GtkWidget* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); });
    return dialog != nullptr;
  })) << "no file chooser appeared";
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  char* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "backup.vorlix");
  g_free(name);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Vorlix");
  EXPECT_TRUE(filter_admits(filter, "a.vorlix"));
  // The extension matches whatever its case; the two refused names below show that it must also
  // end the name and follow a dot.
  EXPECT_TRUE(filter_admits(filter, "B.VoRLIX"));
  EXPECT_FALSE(filter_admits(filter, "a.vorlix.txt"));
  EXPECT_FALSE(filter_admits(filter, "vorlix"));

  press_escape(dialog);
  ASSERT_TRUE(pump_until([&] { return answered; })) << "Escape did not close the dialog";
  // Escape cancels, and a cancelled dialog answers with nullopt rather than an empty list.
  EXPECT_FALSE(picked.has_value());
}

TEST_F(GtkDialogs, MessageDialogAnswersTheButtonPressed) {
  shell::MessageDialogOptions options;
  options.title = "Question";
  options.text = "Go on?";
  options.kind = shell::MessageKind::Warning;
  options.buttons = shell::MessageButtons::YesNo;
  std::optional<shell::MessageButton> pressed;
  backend_->show_message_dialog(options, [&](shell::MessageButton button) { pressed = button; });

  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(pump_until([&] {
    dialog = mapped_toplevel([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); });
    return dialog != nullptr;
  }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Question");
  // The YesNo buttons carry GTK's yes and no responses; clicking this one sends its response just
  // as a user click would.
  GtkWidget* yes = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  ASSERT_NE(yes, nullptr);
  gtk_button_clicked(GTK_BUTTON(yes));
  ASSERT_TRUE(pump_until([&] { return pressed.has_value(); }));
  EXPECT_EQ(*pressed, shell::MessageButton::Yes);
  // Once it has answered, the dialog must go away, or a later test would find it through
  // mapped_toplevel.
  EXPECT_TRUE(
      pump_until([] { return mapped_toplevel([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); }) == nullptr; }));
}

}  // namespace
