/*
 * Both dialogs share one path: a single-filter option set opens the platform dialog, its pick
 * travels over a one-shot channel, and a runtime worker then writes or reads the chosen file. Each
 * path ends in one call of `done`: with the result, with an empty optional on cancel, or with the
 * error's text.
 */
#include "src/lib/dialogs.hpp"

#include <filesystem>
#include <utility>

#include "platform/files/files.hpp"
#include "platform/files/replace.hpp"
#include "shell/core/oneshot.hpp"
#include "shell/core/runtime.hpp"
#include "shell/plugins/dialog/dialog_plugin.hpp"

namespace vorlix_lib {
namespace {

using Picked = std::optional<std::filesystem::path>;
using Outcome = platform::Result<Picked>;

enum class Kind { Save, Open };

// Opens the dialog with its completion wired to a one-shot channel: the completion only sends, and `then` runs
// with what arrives (or "channel closed") on a runtime worker, where blocking file calls belong.
void through_channel(const shell::AppHandle& app, Kind kind, shell::FileDialogOptions options,
                     std::move_only_function<void(Outcome)> then) {
  auto [sender, receiver] = shell::oneshot<Picked>();
  // The receiver's callback does no work itself: it spawns a runtime task that takes both `then`
  // and the outcome and runs `then` there.
  receiver.on_result([app, then = std::move(then)](Outcome outcome) mutable {
    app.runtime().spawn([then = std::move(then), outcome = std::move(outcome)]() mutable { then(std::move(outcome)); });
  });
  const auto* dialogs = app.state<shell::plugins::dialog::DialogState>();
  if (dialogs == nullptr) return;  // no dialog plug-in: the sender goes unsent
  // The move-only sender goes into the completion. The pick it sends is empty when no file was
  // chosen, and both callers read that as a cancel.
  auto send = [sender = std::move(sender)](Picked picked) mutable { sender.send(std::move(picked)); };
  if (kind == Kind::Save) dialogs->save_file(app, std::move(options), std::move(send));
  else dialogs->pick_file(app, std::move(options), std::move(send));
}

// One filter of the one extension, which is also the default extension; no title, start folder or parent.
shell::FileDialogOptions one_filter(std::string filter_name, std::string filter_ext) {
  shell::FileDialogOptions options;
  // `{filter_ext}` copies the extension into the filter before the next line moves it; in the
  // other order the filter would get a moved-from string.
  options.filters.push_back(shell::FileFilter{std::move(filter_name), {filter_ext}});
  options.default_extension = std::move(filter_ext);
  return options;
}

}  // namespace

void save_file_dialog(const shell::AppHandle& app, std::vector<std::uint8_t> data, std::string default_name,
                      std::string filter_name, std::string filter_ext, std::move_only_function<void(SavedPath)> done) {
  auto options = one_filter(std::move(filter_name), std::move(filter_ext));
  options.file_name = std::move(default_name);
  through_channel(app, Kind::Save, std::move(options),
                  [data = std::move(data), done = std::move(done)](Outcome outcome) mutable {
                    // A channel error passes its text on and an empty pick reports a cancel; only
                    // a chosen path is written.
                    if (!outcome) return done(platform::fail(outcome.error()));
                    if (!*outcome) return done(std::optional<std::string>());
                    // The path's text is taken before the write so it can be reported once the
                    // bytes are on disk.
                    std::string shown = (*outcome)->string();
                    if (auto written = platform::files::replace_file(**outcome, data); !written)
                      return done(platform::fail(written.error()));
                    done(std::optional<std::string>(std::move(shown)));
                  });
}

void open_file_dialog(const shell::AppHandle& app, std::string filter_name, std::string filter_ext,
                      std::move_only_function<void(OpenedBytes)> done) {
  through_channel(app, Kind::Open, one_filter(std::move(filter_name), std::move(filter_ext)),
                  [done = std::move(done)](Outcome outcome) mutable {
                    if (!outcome) return done(platform::fail(outcome.error()));
                    if (!*outcome) return done(std::optional<std::vector<std::uint8_t>>());
                    // The whole file is read on the worker that runs this lambda.
                    auto bytes = platform::files::read_file(**outcome);
                    if (!bytes) return done(platform::fail(bytes.error()));
                    done(std::optional<std::vector<std::uint8_t>>(std::move(*bytes)));
                  });
}

}  // namespace vorlix_lib
