#pragma once
// Private to the GTK backend: native file dialogs (GtkFileChooserNative, so a desktop portal is used where there
// is one) and message dialogs, both shown without a nested main loop.
#include <gtk/gtk.h>

#include <memory>

#include "shell/core/backend.hpp"

namespace shell::gtk {

class Dialogs {
 public:
  Dialogs();
  ~Dialogs();  // dialogs still open disappear and their completions are dropped uncalled
  Dialogs(const Dialogs&) = delete;
  Dialogs& operator=(const Dialogs&) = delete;

  // `parent` may be null.
  void show_file(GtkWindow* parent, FileDialogOptions options, FileDialogDone done);
  void show_message(GtkWindow* parent, MessageDialogOptions options, MessageDialogDone done);

  struct Open;

 private:
  std::shared_ptr<Open> open_;
};

// The glob pattern of a filter extension: "*.[pP][dD][fF]" for "pdf", so both letter cases match; "*" for "*".
std::string extension_pattern(std::string_view extension);

}  // namespace shell::gtk
