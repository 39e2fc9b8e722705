/*
 * Shows native file choosers and message dialogs without blocking, and delivers each answer once
 * to its completion. Every open dialog is recorded in the shared Open maps, keyed by its GTK
 * object. Signal handlers receive a weak token to Open and look the dialog up there, so answers
 * that arrive after the Dialogs object is gone are ignored. A file dialog leaves its map on
 * response and is unreferenced later from an idle callback; a message dialog is destroyed on
 * response and leaves its map in its destroy handler.
 */
#include "shell/backends/gtk/dialogs.hpp"

#include <cctype>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "shell/backends/gtk/gobject.hpp"

namespace shell::gtk {
namespace {

struct FileDialog {
  // The map's reference keeps the chooser alive while it is shown, since the caller keeps none.
  GObjectPtr<GtkFileChooserNative> native;
  FileDialogDone done;
};

struct MessageDialog {
  GtkWidget* widget = nullptr;  // GTK holds top-level windows until they are destroyed
  MessageButtons buttons = MessageButtons::Ok;
  MessageDialogDone done;
};

}  // namespace

struct Dialogs::Open {
  std::map<GtkFileChooserNative*, std::shared_ptr<FileDialog>> files;
  // Keyed by the GTK object that signal handlers receive, so each handler can find its record.
  std::map<GtkWidget*, std::shared_ptr<MessageDialog>> messages;
};

namespace {

// Signal handlers hold a weak token: an answer that arrives after the backend let go of its dialogs does nothing.
using Token = std::weak_ptr<Dialogs::Open>;

// Null once Dialogs has been destroyed, because it held the only strong reference.
std::shared_ptr<Dialogs::Open> owner(gpointer data) { return static_cast<Token*>(data)->lock(); }

template <class Callback>
void connect(gpointer instance, const char* signal, Callback callback, const std::shared_ptr<Dialogs::Open>& open) {
  // Each connection owns a heap Token, which is deleted with the closure when the handler is
  // disconnected or the instance is finalised.
  g_signal_connect_data(
      instance, signal, reinterpret_cast<GCallback>(callback), new Token(open),
      [](gpointer data, GClosure*) { delete static_cast<Token*>(data); }, GConnectFlags{});
}

// The emission that reports the answer may still use the dialog: its last reference goes once the loop is idle.
void unref_later(gpointer object) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer o) -> gboolean {
        g_object_unref(o);
        return G_SOURCE_REMOVE;
      },
      object, nullptr);
}

const char* default_title(FileDialogMode mode) {
  switch (mode) {
    case FileDialogMode::OpenFile: return "Open File";
    case FileDialogMode::OpenFiles: return "Open Files";
    case FileDialogMode::OpenFolder: return "Open Folder";
    case FileDialogMode::OpenFolders: return "Open Folders";
    case FileDialogMode::Save: return "Save File";
  }
  // Reached only for a value outside the enumeration.
  return "";
}

void on_file_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto open = owner(data);
  if (!open) return;
  auto found = open->files.find(GTK_FILE_CHOOSER_NATIVE(native));
  if (found == open->files.end()) return;
  auto dialog = std::move(found->second);
  // The record is taken out before the completion runs, so the dialog no longer counts as open
  // while done executes.
  open->files.erase(found);
  std::optional<std::vector<std::filesystem::path>> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    picked.emplace();
    // Each name is a newly allocated string that is freed after it is copied into a path; the list
    // itself is freed after the loop.
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
    for (GSList* name = names; name != nullptr; name = name->next) {
      picked->emplace_back(static_cast<const char*>(name->data));
      g_free(name->data);
    }
    g_slist_free(names);
    if (picked->empty()) picked.reset();  // only a location without a local path was chosen
  }
  // Releases the map's reference without unreffing now, since the response emission is still
  // running on this object.
  unref_later(dialog->native.release());
  auto done = std::move(dialog->done);
  // A cancelled or dismissed dialog answers nullopt.
  if (done) done(std::move(picked));
}

// The button taken as "no answer": Cancel for OK/Cancel, No for Yes/No, and OK when it is the only
// button.
MessageButton refusing(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::OkCancel: return MessageButton::Cancel;
    case MessageButtons::YesNo: return MessageButton::No;
    case MessageButtons::Ok: break;
  }
  return MessageButton::Ok;
}

void on_message_response(GtkDialog* widget, gint response, gpointer data) {
  auto open = owner(data);
  if (!open) return;
  auto found = open->messages.find(GTK_WIDGET(widget));
  if (found == open->messages.end()) return;
  // The record stays in the map here, because destroying the widget below runs on_message_destroy,
  // which erases it.
  auto dialog = found->second;
  // Any other response, such as GTK_RESPONSE_DELETE_EVENT when the window is closed, counts as the
  // refusing button.
  MessageButton button = refusing(dialog->buttons);
  switch (response) {
    case GTK_RESPONSE_OK: button = MessageButton::Ok; break;
    case GTK_RESPONSE_CANCEL: button = MessageButton::Cancel; break;
    case GTK_RESPONSE_YES: button = MessageButton::Yes; break;
    case GTK_RESPONSE_NO: button = MessageButton::No; break;
    default: break;
  }
  // done is moved out before the destroy, so the destroy handler finds it empty and the completion
  // runs only once, here.
  auto done = std::move(dialog->done);
  gtk_widget_destroy(GTK_WIDGET(widget));
  if (done) done(button);
}

// Destroyed without an answer (its parent window went away): the user chose nothing, so the refusing button.
void on_message_destroy(GtkWidget* widget, gpointer data) {
  auto open = owner(data);
  if (!open) return;
  auto found = open->messages.find(widget);
  if (found == open->messages.end()) return;
  auto dialog = std::move(found->second);
  open->messages.erase(found);
  auto done = std::move(dialog->done);
  if (done) done(refusing(dialog->buttons));
}

}  // namespace

std::string extension_pattern(std::string_view extension) {
  // Letters become both-case classes, and glob metacharacters are bracketed so they match
  // literally: "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]" and "a?" gives "*.[aA][?]". Other
  // characters are copied as they are.
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (const char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

Dialogs::Dialogs() : open_(std::make_shared<Open>()) {}

Dialogs::~Dialogs() {
  // The maps are moved out first, so the records stay alive until this destructor ends, while
  // handlers fired by the destroys below find no owner.
  auto files = std::move(open_->files);
  auto messages = std::move(open_->messages);
  open_.reset();  // the handlers below find no owner any more
  for (auto& [widget, dialog] : messages) {
    // Completions are cleared as well, so they are dropped uncalled.
    dialog->done = nullptr;
    gtk_widget_destroy(widget);
  }
  for (auto& [native, dialog] : files) {
    dialog->done = nullptr;
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
  }
}

void Dialogs::show_file(GtkWindow* parent, FileDialogOptions options, FileDialogDone done) {
  const FileDialogMode mode = options.mode;
  const bool folders = mode == FileDialogMode::OpenFolder || mode == FileDialogMode::OpenFolders;
  const GtkFileChooserAction action = mode == FileDialogMode::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : folders                    ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                   : GTK_FILE_CHOOSER_ACTION_OPEN;
  // An empty title falls back to one that fits the mode.
  const char* title = options.title.empty() ? default_title(mode) : options.title.c_str();
  auto native = adopt(gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native.get());
  // Only local files are offered, because answers are filesystem paths.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser,
                                       mode == FileDialogMode::OpenFiles || mode == FileDialogMode::OpenFolders);
  if (mode == FileDialogMode::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // GTK has no default extension: the proposed name is shown as given and the chosen one is answered as typed.
    if (!options.file_name.empty()) gtk_file_chooser_set_current_name(chooser, options.file_name.c_str());
  }
  if (!options.start_folder.empty()) gtk_file_chooser_set_current_folder(chooser, options.start_folder.c_str());
  // Folder choosers take no filters.
  if (!folders) {
    GtkFileFilter* first = nullptr;
    for (const auto& entry : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      std::string label = entry.name;
      for (const auto& extension : entry.extensions) {
        const std::string pattern = extension_pattern(extension);
        gtk_file_filter_add_pattern(filter, pattern.c_str());
        // An unnamed filter is labelled by its extensions: {"png", "jpg"} gives "*.png, *.jpg".
        if (entry.name.empty()) label += (label.empty() ? "*." : ", *.") + extension;
      }
      gtk_file_filter_set_name(filter, label.c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
      if (first == nullptr) first = filter;
    }
    // The first filter given is the one selected when the dialog opens.
    if (first != nullptr) gtk_file_chooser_set_filter(chooser, first);
  }
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(native.get());
  // The dialog is modal only when there is a parent window to be modal for.
  gtk_native_dialog_set_modal(dialog, parent != nullptr);
  connect(dialog, "response", on_file_response, open_);
  GtkFileChooserNative* key = native.get();
  // The record is stored before the dialog is shown, so a response cannot arrive before the
  // handler can find it.
  open_->files.emplace(key, std::make_shared<FileDialog>(FileDialog{std::move(native), std::move(done)}));
  gtk_native_dialog_show(dialog);
}

void Dialogs::show_message(GtkWindow* parent, MessageDialogOptions options, MessageDialogDone done) {
  const GtkMessageType type = options.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                              : options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                     : GTK_MESSAGE_INFO;
  const GtkButtonsType buttons = options.buttons == MessageButtons::OkCancel ? GTK_BUTTONS_OK_CANCEL
                                 : options.buttons == MessageButtons::YesNo  ? GTK_BUTTONS_YES_NO
                                                                             : GTK_BUTTONS_OK;
  // With a parent, the dialog is modal and is destroyed along with it; on_message_destroy answers
  // that case.
  const auto flags = parent != nullptr ? static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
                                       : GtkDialogFlags{};
  // The "%s" format keeps any % in the text from being read as a format directive.
  GtkWidget* widget = gtk_message_dialog_new(parent, flags, type, buttons, "%s", options.text.c_str());
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(widget), options.title.c_str());
  connect(widget, "response", on_message_response, open_);
  // The destroy handler removes the record every time, both after a response and when the parent
  // takes the dialog down.
  connect(widget, "destroy", on_message_destroy, open_);
  open_->messages.emplace(widget,
                          std::make_shared<MessageDialog>(MessageDialog{widget, options.buttons, std::move(done)}));
  gtk_widget_show(widget);
}

}  // namespace shell::gtk
