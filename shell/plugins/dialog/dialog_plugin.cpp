#include "shell/plugins/dialog/dialog_plugin.hpp"

#include <fmt/format.h>

#include <string>
#include <system_error>
#include <utility>

#include "platform/json/json_text.hpp"
#include "shell/core/args.hpp"
#include "shell/core/json_scan.hpp"
#include "shell/plugins/fs/scope.hpp"

namespace shell::plugins {

namespace dialog {
namespace {

// Shows on the main thread: at once when called there, else posted. The task holds the backend only: a task that
// never runs dies with the backend's queue and drops the completion it carries.
template <class Show>
void by_way_of_main(const AppHandle& app, Show show) {
  if (app.on_main_thread()) return show(app.backend());
  app.post_to_main([show = std::move(show), backend = &app.backend()]() mutable { show(*backend); });
}

void show_file(const AppHandle& app, FileDialogOptions options, FileDialogDone done) {
  by_way_of_main(app, [options = std::move(options), done = std::move(done)](Backend& backend) mutable {
    backend.show_file_dialog(std::move(options), std::move(done));
  });
}

FileDialogDone first_only(PathDone done) {
  return [done = std::move(done)](std::optional<std::vector<std::filesystem::path>> picked) mutable {
    if (!picked || picked->empty()) return done(std::nullopt);
    done(std::move(picked->front()));
  };
}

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

namespace js = json_scan;
namespace stdfs = std::filesystem;

// A page call waiting for its dialog, owned by the dialog's completion. A dialog that is never shown drops its
// completion, and with it this.
struct PendingCall {
  explicit PendingCall(Invoke&& c) : call(std::move(c)) {}
  ~PendingCall() {
    if (!call.answered()) call.reject("the dialog could not be shown");
  }
  Invoke call;
};

std::string describe(const Json& value) {
  const std::string text = value.dump();
  auto scanned = js::parse_value(text);
  return scanned ? js::describe(*scanned) : text;
}

// The "options" argument of open and save: a map, absent or null for all defaults.
class Options {
 public:
  static Result<Options> read(Invoke& call) {
    Options out;
    out.command_ = call.command();
    auto raw = call.args().raw("options");
    if (!raw) return fail(raw.error());
    if (!*raw) return out;
    out.value_ = Json::parse(**raw, nullptr, false);
    if (out.value_.is_null()) return out;
    if (!out.value_.is_object()) return fail(out.error("", out.value_, "a map"));
    return out;
  }

  Result<std::string> text(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return std::string();
    if (!v->is_string()) return fail(error(key, *v, "a string"));
    return v->get<std::string>();
  }

  Result<bool> flag(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return false;
    if (!v->is_boolean()) return fail(error(key, *v, "a boolean"));
    return v->get<bool>();
  }

  // [{"name": "Text", "extensions": ["txt", "md"]}, …]
  Result<std::vector<FileFilter>> filters() const {
    std::vector<FileFilter> out;
    const Json* list = find("filters");
    if (!list) return out;
    if (!list->is_array()) return fail(error("filters", *list, "a sequence"));
    for (const Json& entry : *list) {
      if (!entry.is_object()) return fail(error("filters", entry, "a map with `name` and `extensions`"));
      FileFilter filter;
      const auto name = entry.find("name");
      if (name == entry.end() || !name->is_string()) return fail(error("filters", entry, "a map with a string `name`"));
      filter.name = name->get<std::string>();
      const auto extensions = entry.find("extensions");
      if (extensions == entry.end() || !extensions->is_array())
        return fail(error("filters", entry, "a map with a sequence `extensions`"));
      for (const Json& e : *extensions) {
        if (!e.is_string()) return fail(error("filters", e, "a string extension"));
        filter.extensions.push_back(e.get<std::string>());
      }
      out.push_back(std::move(filter));
    }
    return out;
  }

 private:
  const Json* find(std::string_view key) const {
    if (!value_.is_object()) return nullptr;
    const auto it = value_.find(key);
    return it == value_.end() || it->is_null() ? nullptr : &*it;
  }
  std::string error(std::string_view key, const Json& v, std::string_view expected) const {
    const std::string where = key.empty() ? std::string() : fmt::format("`{}`: ", key);
    return invalid_args("options", command_,
                        fmt::format("{}invalid type: {}, expected {}", where, describe(v), expected));
  }

  std::string command_;
  Json value_;
};

// "defaultPath": an existing folder is where the dialog starts; otherwise its folder part is, and its name is the
// proposed name.
void apply_default_path(FileDialogOptions& options, const std::string& text) {
  if (text.empty()) return;
  const stdfs::path path(text);
  std::error_code error;
  if (stdfs::is_directory(path, error)) {
    options.start_folder = path;
    return;
  }
  if (path.has_parent_path()) options.start_folder = path.parent_path();
  if (path.has_filename()) options.file_name = path.filename().string();
}

Result<FileDialogOptions> common_options(const Options& options, Invoke& call) {
  FileDialogOptions out;
  auto title = options.text("title");
  if (!title) return fail(title.error());
  out.title = std::move(*title);
  auto default_path = options.text("defaultPath");
  if (!default_path) return fail(default_path.error());
  apply_default_path(out, *default_path);
  auto filters = options.filters();
  if (!filters) return fail(filters.error());
  out.filters = std::move(*filters);
  out.parent = std::string(call.window_label());
  return out;
}

// What the user picked joins the file-system plug-in's picked-path scope, when that plug-in is registered.
void admit_picks(const Invoke& call, const std::vector<stdfs::path>& picked, bool folders, bool recursive) {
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
  auto options = Options::read(call);
  if (rejected(call, options)) return;
  auto settings = common_options(*options, call);
  if (rejected(call, settings)) return;
  auto multiple = options->flag("multiple");
  if (rejected(call, multiple)) return;
  auto directory = options->flag("directory");
  if (rejected(call, directory)) return;
  auto recursive = options->flag("recursive");
  if (rejected(call, recursive)) return;
  settings->mode = *directory ? (*multiple ? FileDialogMode::OpenFolders : FileDialogMode::OpenFolder)
                              : (*multiple ? FileDialogMode::OpenFiles : FileDialogMode::OpenFile);

  const AppHandle app = call.app();
  auto pending = std::make_unique<PendingCall>(std::move(call));
  dialog::show_file(app, std::move(*settings),
                    [pending = std::move(pending), many = *multiple, folders = *directory,
                     deep = *recursive](std::optional<std::vector<stdfs::path>> picked) {
                      Invoke& call = pending->call;
                      if (!picked || picked->empty()) return call.resolve_null();
                      admit_picks(call, *picked, folders, deep);
                      if (many) return call.resolve_json(paths_json(*picked));
                      call.resolve_string(picked->front().string());
                    });
}

void save(Invoke& call) {
  auto options = Options::read(call);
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
                      admit_picks(call, {picked->front()}, false, false);
                      call.resolve_string(picked->front().string());
                    });
}

std::string_view label(MessageButton button) {
  switch (button) {
    case MessageButton::Ok: return "Ok";
    case MessageButton::Cancel: return "Cancel";
    case MessageButton::Yes: return "Yes";
    case MessageButton::No: return "No";
  }
  return "Ok";
}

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
  dialog::DialogState{}.message(app, std::move(settings), [pending = std::move(pending)](MessageButton button) {
    pending->call.resolve_string(label(button));
  });
}

}  // namespace

Result<void> DialogPlugin::initialize(const AppHandle& app, const Json*) {
  (void)app.manage<dialog::DialogState>();
  return {};
}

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
