// The dialog plug-in's page commands on the headless desktop: what the dialogs are asked to show, what the page is
// answered, and which picks the file-system plug-in admits afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/core/runtime.hpp"
#include "shell/plugins/dialog/dialog_plugin.hpp"
#include "shell/plugins/fs/fs_plugin.hpp"
#include "tests/support/running_app.hpp"

namespace {

namespace fs = std::filesystem;
using shell::FileDialogMode;
using shell::MessageButton;
using shell::MessageButtons;
using shell::MessageKind;
using shell::headless::DialogAnswer;
using test_support::RunningApp;

// Command answers are JSON, so a single path comes back as a quoted string.
std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

class DialogPlugin : public ::testing::Test {
 protected:
  // SetUp makes docs/a.txt and docs/deep/b.txt in a private root. It builds the app with the
  // file-system plug-in beside the dialog plug-in, so each test can see which paths a dialog
  // answer admits to plugin:fs.
  void SetUp() override {
    root_ = test_support::isolate_user_folders();
    fs::create_directories(root_ / "docs" / "deep");
    write(root_ / "docs" / "a.txt", "A");
    write(root_ / "docs" / "deep" / "b.txt", "B");
    shell::AppContext context;
    context.config.identity = {"Test", "1.0.0", "test.shell.dialog"};
    shell::WindowConfig main;
    main.label = "main";
    context.config.windows.push_back(main);
    context.config.frontend_url = "https://app.example.test/";
    shell::Builder builder;
    builder.plugin(shell::plugins::fs_plugin());
    builder.plugin(shell::plugins::dialog_plugin());
    app_ = std::make_unique<RunningApp>(std::move(builder), std::move(context));
    ASSERT_TRUE(app_->running()) << app_->build_error();
  }

  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  // Commands are sent from "main", which each shown dialog then names as its parent.
  shell::headless::Answer call(const std::string& command, const std::string& args) {
    return app_->call("main", "plugin:dialog|" + command, args);
  }
  // A successful plugin:fs read is the test for whether a path has been admitted; before any
  // dialog, nothing under root is.
  bool readable(const fs::path& path) {
    return app_->call("main", "plugin:fs|read_file", R"({"path":")" + path.string() + "\"}").ok;
  }
  // The desktop keeps a list of shown dialogs, with the newest at the back.
  shell::headless::ShownDialog last_dialog() { return app_->desktop().dialogs().back(); }

  fs::path root_;
  std::unique_ptr<RunningApp> app_;
};

TEST_F(DialogPlugin, OpenShowsItsOptionsAndAdmitsThePickedFile) {
  const fs::path file = root_ / "docs" / "a.txt";
  EXPECT_FALSE(readable(file));
  // answer_next_dialog sets the user's reply ahead of the command that shows the dialog.
  app_->desktop().answer_next_dialog(DialogAnswer::pick({file}));
  auto answer = call(
      "open", R"({"options":{"title":"Pick one","defaultPath":")" + (root_ / "docs").string() +
                  R"(","filters":[{"name":"Text","extensions":["txt","md"]},{"name":"All","extensions":["*"]}]}})");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, quoted(file));

  const auto shown = last_dialog();
  EXPECT_FALSE(shown.is_message);
  // An open without multiple or directory flags shows the single-file mode.
  EXPECT_EQ(shown.file.mode, FileDialogMode::OpenFile);
  EXPECT_EQ(shown.file.title, "Pick one");
  EXPECT_EQ(shown.file.start_folder, root_ / "docs");
  EXPECT_EQ(shown.file.parent, "main");
  // Filters reach the dialog as given, with extensions without dots and "*" passed through
  // unchanged.
  ASSERT_EQ(shown.file.filters.size(), 2u);
  EXPECT_EQ(shown.file.filters[0].name, "Text");
  EXPECT_EQ(shown.file.filters[0].extensions, (std::vector<std::string>{"txt", "md"}));
  EXPECT_EQ(shown.file.filters[1].extensions, (std::vector<std::string>{"*"}));

  EXPECT_TRUE(readable(file));
  EXPECT_FALSE(readable(root_ / "docs" / "deep" / "b.txt"));  // the pick admits that file only
}

TEST_F(DialogPlugin, OpenModesAndTheShapeOfTheirAnswers) {
  const fs::path a = root_ / "docs" / "a.txt";
  const fs::path b = root_ / "docs" / "deep" / "b.txt";
  // Options {} and null both open a single file and answer a string. multiple answers an array,
  // even for one pick, and directory switches to the folder modes.
  struct Case {
    const char* options;
    FileDialogMode mode;
    std::vector<fs::path> picked;
    std::string answer;
  } cases[] = {
      {"{}", FileDialogMode::OpenFile, {a}, quoted(a)},
      {"null", FileDialogMode::OpenFile, {a}, quoted(a)},
      {R"({"multiple":true})", FileDialogMode::OpenFiles, {a, b}, "[" + quoted(a) + "," + quoted(b) + "]"},
      {R"({"multiple":true})", FileDialogMode::OpenFiles, {a}, "[" + quoted(a) + "]"},
      {R"({"directory":true})", FileDialogMode::OpenFolder, {root_}, quoted(root_)},
      {R"({"directory":true,"multiple":true})",
       FileDialogMode::OpenFolders,
       {root_ / "docs"},
       "[" + quoted(root_ / "docs") + "]"},
  };
  for (const auto& c : cases) {
    app_->desktop().answer_next_dialog(DialogAnswer::pick(c.picked));
    auto answer = call("open", std::string(R"({"options":)") + c.options + "}");
    EXPECT_TRUE(answer.ok) << c.options;
    EXPECT_EQ(answer.json, c.answer) << c.options;
    EXPECT_EQ(last_dialog().file.mode, c.mode) << c.options;
  }
}

// A cancelled open or save still succeeds, with null as its answer.
TEST_F(DialogPlugin, CancelAnswersNullAndAdmitsNothing) {
  const fs::path file = root_ / "docs" / "a.txt";
  for (const char* command : {"open", "save"}) {
    app_->desktop().answer_next_dialog(DialogAnswer::cancel());
    auto answer = call(command, "{}");
    EXPECT_TRUE(answer.ok) << command;
    EXPECT_EQ(answer.json, "null") << command;
  }
  EXPECT_FALSE(readable(file));
}

// A picked folder admits its direct entries and its own listing; nested files stay refused.
TEST_F(DialogPlugin, PickedFolderAdmitsItsEntriesOrAllBelowWhenRecursive) {
  const fs::path docs = root_ / "docs";
  app_->desktop().answer_next_dialog(DialogAnswer::pick({docs}));
  ASSERT_TRUE(call("open", R"({"options":{"directory":true}})").ok);
  EXPECT_TRUE(readable(docs / "a.txt"));
  EXPECT_FALSE(readable(docs / "deep" / "b.txt"));
  EXPECT_TRUE(app_->call("main", "plugin:fs|read_dir", R"({"path":")" + docs.string() + "\"}").ok);

  // Picking the same folder again with recursive true widens what it admits to every file below
  // it.
  app_->desktop().answer_next_dialog(DialogAnswer::pick({docs}));
  ASSERT_TRUE(call("open", R"({"options":{"directory":true,"recursive":true}})").ok);
  EXPECT_TRUE(readable(docs / "deep" / "b.txt"));
}

// defaultPath is split into a start folder and a file name, even when that folder does not exist.
// The chosen path, not the default, is admitted for writing.
TEST_F(DialogPlugin, SaveSplitsTheDefaultPathAndAdmitsTheChosenFile) {
  const fs::path chosen = root_ / "elsewhere.txt";
  app_->desktop().answer_next_dialog(DialogAnswer::pick({chosen}));
  auto answer = call("save", R"({"options":{"defaultPath":")" + (root_ / "missing" / "notes.txt").string() +
                                 R"(","filters":[{"name":"Notes","extensions":["txt"]}]}})");
  EXPECT_EQ(answer.json, quoted(chosen));
  const auto shown = last_dialog();
  EXPECT_EQ(shown.file.mode, FileDialogMode::Save);
  EXPECT_EQ(shown.file.start_folder, root_ / "missing");
  EXPECT_EQ(shown.file.file_name, "notes.txt");

  // data is sent as an array of byte values.
  auto written =
      app_->call("main", "plugin:fs|write_file", R"({"path":")" + chosen.string() + R"(","data":[104,105]})");
  EXPECT_TRUE(written.ok) << written.json;

  app_->desktop().answer_next_dialog(DialogAnswer::cancel());
  // A bare file name leaves the start folder empty; the answer of this cancelled call is not
  // checked.
  call("save", R"({"options":{"defaultPath":"plain.txt"}})");
  EXPECT_TRUE(last_dialog().file.start_folder.empty());
  EXPECT_EQ(last_dialog().file.file_name, "plain.txt");
}

// The answer is the label of the pressed button. kind defaults to info and buttons to Ok, and a
// null title is accepted.
TEST_F(DialogPlugin, MessageAnswersTheChosenButtonsLabel) {
  struct Case {
    const char* args;
    DialogAnswer user;
    MessageKind kind;
    MessageButtons buttons;
    const char* answer;
  } cases[] = {
      {R"({"message":"Hi"})", DialogAnswer::press(MessageButton::Ok), MessageKind::Info, MessageButtons::Ok, "\"Ok\""},
      {R"({"message":"Sure?","kind":"warning","buttons":"OkCancel"})", DialogAnswer::press(MessageButton::Cancel),
       MessageKind::Warning, MessageButtons::OkCancel, "\"Cancel\""},
      {R"({"message":"Go?","kind":"error","buttons":"YesNo","title":null})", DialogAnswer::press(MessageButton::Yes),
       MessageKind::Error, MessageButtons::YesNo, "\"Yes\""},
      // Closed without a button: the refusing one.
      {R"({"message":"Go?","buttons":"YesNo"})", DialogAnswer::cancel(), MessageKind::Info, MessageButtons::YesNo,
       "\"No\""},
      {R"({"message":"Sure?","buttons":"OkCancel"})", DialogAnswer::cancel(), MessageKind::Info,
       MessageButtons::OkCancel, "\"Cancel\""},
  };
  for (const auto& c : cases) {
    app_->desktop().answer_next_dialog(c.user);
    auto answer = call("message", c.args);
    EXPECT_TRUE(answer.ok) << c.args;
    EXPECT_EQ(answer.json, c.answer) << c.args;
    const auto shown = last_dialog();
    // Each case checks that a message dialog, not a file dialog, was shown with the kind and
    // buttons parsed from its arguments.
    EXPECT_TRUE(shown.is_message);
    EXPECT_EQ(shown.message.kind, c.kind) << c.args;
    EXPECT_EQ(shown.message.buttons, c.buttons) << c.args;
    EXPECT_EQ(shown.message.parent, "main");
  }
  app_->desktop().answer_next_dialog(DialogAnswer::press(MessageButton::Ok));
  // title and message reach the dialog as its heading and body text.
  call("message", R"({"message":"Body","title":"Head"})");
  EXPECT_EQ(last_dialog().message.title, "Head");
  EXPECT_EQ(last_dialog().message.text, "Body");
}

// Arguments are checked before anything is shown, so the desktop's dialog list stays empty after
// all these refusals. kind takes lower-case names while buttons takes capitalized ones.
TEST_F(DialogPlugin, BadArgumentsAreRefusedBeforeAnyDialog) {
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  } cases[] = {
      {"open", R"({"options":[]})",
       "\"invalid args `options` for command `plugin:dialog|open`: invalid type: sequence, expected a map\""},
      {"open", R"({"options":{"multiple":"yes"}})",
       "\"invalid args `options` for command `plugin:dialog|open`: `multiple`: invalid type: string \\\"yes\\\", "
       "expected a boolean\""},
      {"save", R"({"options":{"filters":[{"name":"T","extensions":[1]}]}})",
       "\"invalid args `options` for command `plugin:dialog|save`: `filters`: invalid type: integer `1`, expected a "
       "string extension\""},
      {"message", "{}",
       "\"invalid args `message` for command `plugin:dialog|message`: command plugin:dialog|message missing required "
       "key message\""},
      {"message", R"({"message":"x","buttons":"Maybe"})",
       "\"invalid args `buttons` for command `plugin:dialog|message`: unknown variant `Maybe`, expected one of `Ok`, "
       "`OkCancel`, `YesNo`\""},
      {"message", R"({"message":"x","kind":"Info"})",
       "\"invalid args `kind` for command `plugin:dialog|message`: unknown variant `Info`, expected one of `info`, "
       "`warning`, `error`\""},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.json, c.answer) << c.args;
  }
  EXPECT_TRUE(app_->desktop().dialogs().empty());
}

// A dialog the desktop cannot show turns into a refused call with a fixed text, for messages as
// well as file dialogs. The message call's ok flag is not checked.
TEST_F(DialogPlugin, ADialogThatCannotBeShownIsAnsweredAnyway) {
  for (const char* command : {"open", "save"}) {
    app_->desktop().answer_next_dialog(DialogAnswer::cannot_show());
    auto answer = call(command, "{}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, "\"the dialog could not be shown\"");
  }
  app_->desktop().answer_next_dialog(DialogAnswer::cannot_show());
  EXPECT_EQ(call("message", R"({"message":"x"})").json, "\"the dialog could not be shown\"");
}

// The native API from a runtime worker: the dialog is shown by way of the main thread, the answer comes back there.
TEST_F(DialogPlugin, NativeCallsFromAWorkerReachTheMainThread) {
  // The plug-in's DialogState is taken from the app and called directly rather than through a page
  // command.
  auto* dialogs = app_->app().state<shell::plugins::dialog::DialogState>();
  ASSERT_NE(dialogs, nullptr);
  // The promise carries whether the callback ran on the main thread and the path it received. The
  // wait below is bounded, so a lost answer fails the test instead of hanging it.
  std::promise<std::pair<bool, std::optional<fs::path>>> result;
  const shell::AppHandle app = app_->app();
  app_->desktop().answer_next_dialog(DialogAnswer::pick({root_ / "x"}));
  // save_file is started from a runtime worker, yet the callback must still arrive on the main
  // thread.
  app.runtime().spawn([&] {
    shell::FileDialogOptions options;
    options.title = "ignored mode";
    options.mode = FileDialogMode::OpenFolders;
    // The callback copies app, so it does not depend on the worker lambda's captures.
    dialogs->save_file(app, options, [&, app](std::optional<fs::path> path) {
      result.set_value({app.on_main_thread(), std::move(path)});
    });
  });
  auto outcome = result.get_future();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [on_main, path] = outcome.get();
  EXPECT_TRUE(on_main);
  EXPECT_EQ(path, root_ / "x");
  // save_file shows a Save dialog whatever mode the options name.
  EXPECT_EQ(last_dialog().file.mode, FileDialogMode::Save);
}

}  // namespace
