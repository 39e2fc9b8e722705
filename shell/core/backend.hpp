#pragma once
// The one interface between the shell's core and a desktop: windows with their web views, the page channel,
// the event loop. Every operation runs on the main thread unless it says otherwise; each answers success or an
// error text. GTK and WebKit types never appear here.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/key_grabs.hpp"
#include "shell/core/page_value.hpp"
#include "shell/core/result.hpp"

namespace shell {

struct Size {
  double width = 0;
  double height = 0;
};

struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct Icon {
  std::span<const std::uint8_t> rgba;  // rows top to bottom, RGBA; not owned
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A window as the backend creates it: one top-level window holding one web view of the same label.
struct WindowOptions {
  std::string label;
  std::string url;  // absolute address the web view opens
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  std::optional<Position> position;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool center = false;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool transparent = false;
  bool zoom_hotkeys = false;
  std::optional<Icon> icon;
  // Files dragged onto the window are reported to the host instead of reaching the page (see DragEvent).
  bool drag_drop = true;
};

// Native dialogs. Each is shown without waiting for it; `done` is called exactly once, on the main thread, when the
// user answers, or is dropped without a call when the dialog cannot be shown.
enum class FileDialogMode { OpenFile, OpenFiles, OpenFolder, OpenFolders, Save };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the leading full stop ("pdf"); "*" admits every name
};

struct FileDialogOptions {
  FileDialogMode mode = FileDialogMode::OpenFile;
  std::string title;                   // empty: the backend's default
  std::filesystem::path start_folder;  // empty: the backend's default
  std::string file_name;               // proposed name, for Save
  std::vector<FileFilter> filters;     // offered in order, the first one selected
  std::string default_extension;       // without the full stop
  std::string parent;                  // label of the window the dialog belongs to; empty: none
};

// The chosen paths in the dialog's order, or nothing when the user cancelled.
using FileDialogDone = std::move_only_function<void(std::optional<std::vector<std::filesystem::path>>)>;

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageButton { Ok, Cancel, Yes, No };

struct MessageDialogOptions {
  std::string title;
  std::string text;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
  std::string parent;  // as for file dialogs
};

// The button chosen; a dialog closed without one answers its refusing button (Cancel, No, or Ok when alone).
using MessageDialogDone = std::move_only_function<void(MessageButton)>;

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };

// Files or folders dragged over a window. `position` is in the web view's logical pixels; Enter and Drop carry
// the paths, Over and Leave none.
enum class DragKind { Enter, Over, Drop, Leave };

struct DragEvent {
  DragKind kind = DragKind::Enter;
  std::vector<std::filesystem::path> paths;
  Position position;
};

struct ScreenArea {
  Position position;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A monitor and the pointer, in physical pixels of the virtual screen.
struct Monitor {
  std::string name;
  Position position;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Physical pixels per CSS pixel of a page on this monitor: the desktop's window scale, and on GTK also the zoom
  // WebKit gives pages for a font resolution above 96 dpi (so 1.5 for 144 dpi at window scale 1).
  double scale_factor = 1.0;
  // The part of the monitor that windows may cover (without panels and docks); none: the whole monitor.
  std::optional<ScreenArea> work_area;
  bool primary = false;
};

struct PointerPosition {
  double x = 0;
  double y = 0;
};

enum class Theme { Light, Dark };

// What a page may read of a window, at the moment of asking. Positions are of the virtual screen, sizes in
// physical pixels like Monitor's; `inner` is the window's own drawing area, `outer` includes the window manager's
// frame; the web view's position is inside the inner area.
struct WindowInfo {
  std::string title;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool enabled = true;
  bool always_on_top = false;
  Position inner_position;
  Size inner_size;
  Position outer_position;
  Size outer_size;
  double scale_factor = 1.0;
  Position webview_position;
  Size webview_size;
};

// An owned RGBA image, rows top to bottom.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One entry of a menu as the backend shows it; activations report `id`.
struct MenuEntry {
  enum class Kind { Text, Check, Separator, Submenu, Icon };
  Kind kind = Kind::Text;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::optional<Image> icon;
  std::vector<MenuEntry> items;  // Submenu
};

// A tray icon; set_tray with a known id replaces its settings.
struct TrayOptions {
  std::string id;
  std::optional<Image> icon;
  std::string tooltip;
  std::string title;
  std::optional<std::vector<MenuEntry>> menu;
  bool menu_on_left_click = true;
  bool visible = true;
};

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayEvent {
  std::string id;  // the tray icon's
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
  PointerPosition position;
};

// What the backend reports back to the core. Called on the main thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // A message that the bridge script in the web view `label` posted; `page_url` is the address of the view's
  // top frame as the backend reads it, never a value the page sent.
  virtual void on_page_message(std::string_view label, std::string_view page_url, std::string message) = 0;
  // The same with raw byte arrays beside the text, which references in it stand for.
  virtual void on_page_message_bytes(std::string_view label, std::string_view page_url, std::string message,
                                     std::vector<Bytes> buffers) {
    (void)buffers;
    on_page_message(label, page_url, std::move(message));
  }
  // The web view `label` started a new document: pending calls and event listeners of the old one are gone.
  virtual void on_page_reset(std::string_view label) = 0;
  // A window event; for CloseRequested the answer tells whether the close is prevented.
  virtual bool on_window_event(std::string_view label, WindowEventKind kind) = 0;
  // Files dragged over, or dropped onto, the window `label`.
  virtual void on_drag(std::string_view, const DragEvent&) {}
  // The user activated the menu entry `id`, in any menu of the application.
  virtual void on_menu_event(std::string_view /*id*/) {}
  virtual void on_tray_event(const TrayEvent& /*event*/) {}
};

struct BackendSettings {
  std::string app_name;          // program name for the desktop (WM_CLASS, application id)
  std::string webview_data_dir;  // the web views' profile folder
  std::vector<std::string> page_scripts;  // injected into the top frame of every page, in order
  std::string channel_scheme;    // custom URI scheme that serves large answers ("shell-channel")
  // Hosts whose addresses are never loaded from the network, in any frame (the local-protocol host).
  std::vector<std::string> refused_hosts;
  std::string web_extension_dir;  // the web-process helper's folder; empty: the one this build made
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Connects to the desktop. Fails (for instance without a display) with the reason.
  virtual Result<void> init(BackendHost& host, const BackendSettings& settings) = 0;

  virtual Result<void> create_window(const WindowOptions& options) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> minimize(std::string_view label) = 0;
  virtual Result<void> unminimize(std::string_view label) = 0;
  virtual Result<void> focus(std::string_view label) = 0;
  virtual Result<void> close(std::string_view label) = 0;
  virtual Result<void> start_dragging(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) const = 0;
  virtual Result<bool> is_focused(std::string_view label) const = 0;
  virtual Result<Size> outer_size(std::string_view label) const = 0;
  virtual Result<Size> min_size(std::string_view label) const = 0;
  virtual Result<void> set_position(std::string_view label, Position position) = 0;
  virtual Result<std::string> title(std::string_view label) const = 0;
  virtual Result<std::string> current_url(std::string_view label) const = 0;
  virtual Result<void> navigate(std::string_view label, std::string_view url) = 0;

  // Page channel, as operations of the page's bridge: the backend writes what its page needs for each. The core
  // calls them only once the page's bridge has said it is ready.
  // Settles the page's call `call_id`: resolved with the JSON value when `ok`, rejected with it otherwise.
  virtual Result<void> settle_call(std::string_view label, std::uint64_t call_id, bool ok, std::string json) = 0;
  // Hands an event with its JSON payload to the page's listeners.
  virtual Result<void> deliver_event(std::string_view label, std::string_view event, std::string json) = 0;
  // A large value, or one with raw byte arrays, is offered first as a body under an unguessable `token` for the
  // page now in `label`; the settle or deliver that names the token makes the page collect it, once.
  virtual void offer_body(std::string_view label, std::string token, PageValue value) = 0;
  virtual Result<void> settle_call_from_body(std::string_view label, std::uint64_t call_id, bool ok,
                                             std::string_view token) = 0;
  virtual Result<void> deliver_event_from_body(std::string_view label, std::string_view event,
                                               std::string_view token) = 0;
  // Drops a body that was never collected (its page went away); an unknown token is no error.
  virtual void withdraw_body(std::string_view label, const std::string& token) = 0;
  // A complete statement for the page's top frame.
  virtual Result<void> evaluate_script(std::string_view label, std::string script) = 0;

  virtual void show_file_dialog(FileDialogOptions options, FileDialogDone done) = 0;
  virtual void show_message_dialog(MessageDialogOptions options, MessageDialogDone done) = 0;

  // Opens an address with the system's default handler.
  virtual Result<void> open_external(std::string_view address) = 0;

  // Puts text on the desktop's clipboard; other programs can read it while this one runs.
  virtual Result<void> write_clipboard_text(std::string) { return fail("the clipboard is not available"); }
  // The desktop: pointer, monitors, tray icons and menus. A backend without them answers an error.
  virtual Result<PointerPosition> pointer_position() const { return fail("no pointer on this desktop"); }
  virtual Result<std::vector<Monitor>> monitors() const { return fail("no monitors on this desktop"); }
  // Creates or updates a tray icon. An error means it is not shown; a backend may still show it once the desktop
  // can (a tray host that starts later).
  virtual Result<void> set_tray(const TrayOptions& /*options*/) { return fail("no tray on this desktop"); }
  virtual Result<void> remove_tray(std::string_view /*id*/) { return fail("no tray on this desktop"); }
  // Shows `menu` as a context menu of window `label`, at `at` (window coordinates) or at the pointer.
  virtual Result<void> popup_menu(std::string_view /*label*/, std::vector<MenuEntry> /*menu*/,
                                  std::optional<Position> /*at*/) {
    return fail("no menus on this desktop");
  }
  // Sets or (with nullopt) removes window `label`'s menu bar.
  virtual Result<void> set_window_menu(std::string_view /*label*/, std::optional<std::vector<MenuEntry>> /*menu*/) {
    return fail("no menus on this desktop");
  }

  // Windows as pages see them: their labels in byte order, what they are like now, the one change a page
  // may make (maximized or back), and the web view's developer tools (opened or closed).
  virtual std::vector<std::string> window_labels() const { return {}; }
  virtual Result<WindowInfo> window_info(std::string_view /*label*/) const {
    return fail("no window information on this desktop");
  }
  // The desktop's light or dark preference, which the window follows.
  virtual Result<Theme> window_theme(std::string_view /*label*/) const { return fail("no theme on this desktop"); }
  virtual Result<void> toggle_maximize(std::string_view /*label*/) { return fail("no maximizing on this desktop"); }
  virtual Result<void> toggle_devtools(std::string_view /*label*/) {
    return fail("no developer tools on this desktop");
  }

  // Event loop. run() returns the exit code given to quit(). post_to_main may be called from any thread.
  virtual int run() = 0;
  virtual void quit(int code) = 0;
  virtual void post_to_main(std::move_only_function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;

  // System-wide key grabs; nullptr on a desktop without them.
  virtual KeyGrabs* key_grabs() { return nullptr; }
};

// Makes the desktop a start runs on; the builder calls it once the start goes on.
using BackendFactory = std::move_only_function<std::unique_ptr<Backend>()>;

}  // namespace shell
