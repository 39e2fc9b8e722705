/*
 * Serves the page commands open, save and message by reading their arguments into dialog options
 * and showing the dialog through the backend on the main thread. Each call moves into a
 * PendingCall owned by the dialog's completion, which answers with the picked path or paths, null
 * when nothing was picked, or the pressed button's label. A completion destroyed before it answers
 * rejects the call. Picked paths join the file-system plug-in's scope when that state is managed,
 * while DialogState lets native code show the same dialogs with results reduced to one path.
 */
#include "shell/plugins/dialog/dialog_plugin.hpp"

#include <fmt/format.h>

#include <string>
#include <system_error>
#include <utility>

#include "platform/json/json_text.hpp"
#include "platform/json/scan.hpp"
#include "shell/core/args.hpp"
#include "shell/core/option_args.hpp"
#include "shell/plugins/fs/scope.hpp"

namespace shell::plugins {

namespace dialog {
namespace {

// Shows on the main thread: at once when called there, else posted. The task holds the backend only: a task that
// never runs dies with the backend's queue and drops the completion it carries.
template <class Show>
void by_way_of_main(const AppHandle& app, Show show) {
  // On the main thread the dialog is requested synchronously, before this returns.
  if (app.on_main_thread()) return show(app.backend());
  // The posted task captures a pointer to the backend rather than the handle, and owns show
  // together with the completion inside it.
  app.post_to_main([show = std::move(show), backend = &app.backend()]() mutable { show(*backend); });
}

void show_file(const AppHandle& app, FileDialogOptions options, FileDialogDone done) {
  by_way_of_main(app, [options = std::move(options), done = std::move(done)](Backend& backend) mutable {
    backend.show_file_dialog(std::move(options), std::move(done));
  });
}

// Keeps only the first picked path; a cancel or an empty pick gives nullopt.
FileDialogDone first_only(PathDone done) {
  return [done = std::move(done)](std::optional<std::vector<std::filesystem::path>> picked) mutable {
    if (!picked || picked->empty()) return done(std::nullopt);
    done(std::move(picked->front()));
  };
}

// Overrides whatever mode the caller set in the options.
FileDialogOptions with_mode(FileDialogOptions options, FileDialogMode mode) {
  options.mode = mode;
  return options;
}

}  // namespace

void DialogState::save_file(const AppHandle& app, FileDialogOptions options, PathDone done) const {
  show_file(app, with_mode(std::move(options), FileDialogMode::Save), first_only(std::move(done)));
}
void DialogState::pick_file(const AppHandle& app, FileDialogOptions options, PathDone done) const {
  show_file(app, with_mode(std::move(options), FileDialogMode::OpenFile), first_only(std::move(done)));
}
void DialogState::message(const AppHandle& app, MessageDialogOptions options, MessageDialogDone done) const {
  by_way_of_main(app, [options = std::move(options), done = std::move(done)](Backend& backend) mutable {
    backend.show_message_dialog(std::move(options), std::move(done));
  });
}

}  // namespace dialog

namespace {

namespace js = platform::json::scan;
namespace stdfs = std::filesystem;

// A page call waiting for its dialog, owned by the dialog's completion. A dialog that is never shown drops its
// completion, and with it this.
struct PendingCall {
  explicit PendingCall(Invoke&& c) : call(std::move(c)) {}
  // Rejects a call its completion never answered, which covers a dialog that was never shown and a
  // completion dropped unrun.
  ~PendingCall() {
    if (!call.answered()) call.reject("the dialog could not be shown");
  }
  Invoke call;
};

// The name or extensions member of a filter; nullptr when absent.
const js::Value* member(const std::vector<js::Member>& members, std::string_view key) {
  for (const auto& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

// The "filters" option of open and save: [{"name": "Text", "extensions": ["txt", "md"]}, …].
Result<std::vector<FileFilter>> filters(const OptionArgs& options) {
  // An absent "filters" gives an empty list, while a single malformed entry rejects the whole
  // call.
  std::vector<FileFilter> out;
  const js::Value* list = options.find("filters");
  if (!list) return out;
  if (list->type != js::Type::Array) return fail(options.type_error("filters", *list, "a sequence"));
  auto entries = js::elements(*list);
  if (!entries) return fail(entries.error());
  for (const js::Value& entry : *entries) {
    if (entry.type != js::Type::Object)
      return fail(options.type_error("filters", entry, "a map with `name` and `extensions`"));
    auto members = js::members(entry);
    if (!members) return fail(members.error());
    FileFilter filter;
    const js::Value* name = member(*members, "name");
    // A missing or non-string name becomes an error whose text is never used; the type error below
    // replaces it.
    auto name_text = name && name->type == js::Type::String ? js::decode_string(*name) : fail("");
    if (!name_text) return fail(options.type_error("filters", entry, "a map with a string `name`"));
    filter.name = std::move(*name_text);
    const js::Value* extensions = member(*members, "extensions");
    // A missing extensions member is an error, and every element must be a string: {"name":
    // "Text", "extensions": ["txt"]} passes.
    auto list_of = extensions ? js::elements(*extensions) : fail("");
    if (!list_of) return fail(options.type_error("filters", entry, "a map with a sequence `extensions`"));
    for (const js::Value& e : *list_of) {
      auto text = e.type == js::Type::String ? js::decode_string(e) : fail("");
      if (!text) return fail(options.type_error("filters", e, "a string extension"));
      filter.extensions.push_back(std::move(*text));
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// "defaultPath": an existing folder is where the dialog starts; otherwise its folder part is, and its name is the
// proposed name.
void apply_default_path(FileDialogOptions& options, const std::string& text) {
  // Empty text leaves both the start folder and the proposed name unset.
  if (text.empty()) return;
  const stdfs::path path(text);
  std::error_code error;
  // This is_directory overload reports through error instead of throwing. A path that does not
  // exist, such as /home/u/notes.txt, starts in /home/u and proposes notes.txt.
  if (stdfs::is_directory(path, error)) {
    options.start_folder = path;
    return;
  }
  if (path.has_parent_path()) options.start_folder = path.parent_path();
  if (path.has_filename()) options.file_name = path.filename().string();
}

// title and defaultPath are optional and default to empty. The parent is the calling window's
// label, so the dialog is tied to that window.
Result<FileDialogOptions> common_options(const OptionArgs& options, Invoke& call) {
  FileDialogOptions out;
  auto title = options.text("title");
  if (!title) return fail(title.error());
  out.title = title->value_or("");
  auto default_path = options.text("defaultPath");
  if (!default_path) return fail(default_path.error());
  apply_default_path(out, default_path->value_or(""));
  auto listed = filters(options);
  if (!listed) return fail(listed.error());
  out.filters = std::move(*listed);
  out.parent = std::string(call.window_label());
  return out;
}

// What the user picked joins the file-system plug-in's picked-path scope, when that plug-in is registered.
void admit_picks(const Invoke& call, const std::vector<stdfs::path>& picked, bool folders, bool recursive) {
  // Without the fs plug-in's state nothing is recorded; files are allowed one at a time, and
  // folders are allowed with the recursive flag.
  auto* scope = call.app().state<fs::PickedPathScope>();
  if (!scope) return;
  for (const auto& path : picked) folders ? scope->allow_directory(path, recursive) : scope->allow_file(path);
}

std::string paths_json(const std::vector<stdfs::path>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ',';
    platform::json::append_string(out, paths[i].string());
  }
  out += ']';
  return out;
}

void open(Invoke& call) {
  auto options = OptionArgs::read(call.command(), call.args());
  if (rejected(call, options)) return;
  auto settings = common_options(*options, call);
  if (rejected(call, settings)) return;
  auto multiple = options->flag("multiple");
  if (rejected(call, multiple)) return;
  auto directory = options->flag("directory");
  if (rejected(call, directory)) return;
  auto recursive = options->flag("recursive");
  if (rejected(call, recursive)) return;
  // The two flags choose among four modes; for example, directory and multiple both true give
  // OpenFolders.
  const bool many = multiple->value_or(false), folders = directory->value_or(false);
  settings->mode = folders ? (many ? FileDialogMode::OpenFolders : FileDialogMode::OpenFolder)
                           : (many ? FileDialogMode::OpenFiles : FileDialogMode::OpenFile);

  // The app handle is copied before the call is moved into PendingCall, because call must not be
  // used after the move.
  const AppHandle app = call.app();
  auto pending = std::make_unique<PendingCall>(std::move(call));
  dialog::show_file(app, std::move(*settings),
                    [pending = std::move(pending), many, folders,
                     deep = recursive->value_or(false)](std::optional<std::vector<stdfs::path>> picked) {
                      Invoke& call = pending->call;
                      if (!picked || picked->empty()) return call.resolve_null();
                      admit_picks(call, *picked, folders, deep);
                      // With multiple the answer is a JSON array of strings; otherwise it is the
                      // first path as a plain string.
                      if (many) return call.resolve_json(paths_json(*picked));
                      call.resolve_string(picked->front().string());
                    });
}

void save(Invoke& call) {
  auto options = OptionArgs::read(call.command(), call.args());
  if (rejected(call, options)) return;
  auto settings = common_options(*options, call);
  if (rejected(call, settings)) return;
  settings->mode = FileDialogMode::Save;

  const AppHandle app = call.app();
  auto pending = std::make_unique<PendingCall>(std::move(call));
  dialog::show_file(app, std::move(*settings),
                    [pending = std::move(pending)](std::optional<std::vector<stdfs::path>> picked) {
                      Invoke& call = pending->call;
                      if (!picked || picked->empty()) return call.resolve_null();
                      // A saved path is allowed as a single file, never as a folder.
                      admit_picks(call, {picked->front()}, false, false);
                      call.resolve_string(picked->front().string());
                    });
}

// Maps the pressed button to the label the page receives.
std::string_view label(MessageButton button) {
  switch (button) {
    case MessageButton::Ok: return "Ok";
    case MessageButton::Cancel: return "Cancel";
    case MessageButton::Yes: return "Yes";
    case MessageButton::No: return "No";
  }
  // Reached only for a value outside the enum's named cases.
  return "Ok";
}

// Matches an optional text argument against the given names. An absent argument gives the
// fallback, and an unknown one fails with every name listed, as in `info`, `warning`, `error`.
template <class Enum, std::size_t N>
Result<Enum> variant(Invoke& call, std::string_view key, const std::pair<std::string_view, Enum> (&names)[N],
                     Enum fallback) {
  auto text = call.args().optional_text(key);
  if (!text) return fail(text.error());
  if (!*text) return fallback;
  std::string expected;
  for (const auto& [name, value] : names) {
    if (**text == name) return value;
    expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name);
  }
  return fail(
      invalid_args(key, call.command(), fmt::format("unknown variant `{}`, expected one of {}", **text, expected)));
}

// "message" is required; title, kind and buttons are optional and default to empty, Info and Ok.
void message(Invoke& call) {
  MessageDialogOptions settings;
  auto text = call.args().text("message");
  if (rejected(call, text)) return;
  settings.text = std::move(*text);
  auto title = call.args().optional_text("title");
  if (rejected(call, title)) return;
  settings.title = title->value_or("");
  constexpr std::pair<std::string_view, MessageKind> kinds[] = {
      {"info", MessageKind::Info}, {"warning", MessageKind::Warning}, {"error", MessageKind::Error}};
  auto kind = variant(call, "kind", kinds, MessageKind::Info);
  if (rejected(call, kind)) return;
  settings.kind = *kind;
  constexpr std::pair<std::string_view, MessageButtons> button_sets[] = {
      {"Ok", MessageButtons::Ok}, {"OkCancel", MessageButtons::OkCancel}, {"YesNo", MessageButtons::YesNo}};
  auto buttons = variant(call, "buttons", button_sets, MessageButtons::Ok);
  if (rejected(call, buttons)) return;
  settings.buttons = *buttons;
  settings.parent = std::string(call.window_label());

  const AppHandle app = call.app();
  auto pending = std::make_unique<PendingCall>(std::move(call));
  // Uses a temporary DialogState instead of looking up the managed one, and resolves the call with
  // the label of the pressed button.
  dialog::DialogState{}.message(app, std::move(settings), [pending = std::move(pending)](MessageButton button) {
    pending->call.resolve_string(label(button));
  });
}

}  // namespace

// Makes DialogState managed app state, so other native code can show dialogs through it.
Result<void> DialogPlugin::initialize(const AppHandle& app, const Json*) {
  (void)app.manage<dialog::DialogState>();
  return {};
}

// Returns false for any other command so that it counts as not handled here.
bool DialogPlugin::invoke(std::string_view command, Invoke& call) {
  if (command == "open") {
    open(call);
  } else if (command == "save") {
    save(call);
  } else if (command == "message") {
    message(call);
  } else {
    return false;
  }
  return true;
}

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace shell::plugins
