/*
 * Writes, removes and reads the desktop entry file <folder>/autostart/<identifier>.desktop, and
 * builds and parses its text. The store composes the entry text once at construction and asks its
 * folder function for the directory on each operation. enable creates the directories and writes
 * the file through replace_file, and disable unlinks it. is_enabled treats a missing file as not
 * enabled; otherwise it scans the [Desktop Entry] group for keys that switch autostart off.
 */
#include "shell/plugins/autostart/xdg_entry.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <span>
#include <system_error>

#include "platform/files/files.hpp"
#include "platform/files/replace.hpp"

namespace shell::plugins {
namespace {

// Any of these characters in an Exec argument forces it into quotation marks.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// The escapes of a desktop entry's string values.
std::string entry_string(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Strips spaces and tabs at both ends and a carriage return at the end, so lines ending in CRLF
// compare equal to their text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

class XdgAutostartStore final : public AutostartStore {
 public:
  XdgAutostartStore(std::function<Result<std::filesystem::path>()> folder, std::string identifier, std::string name,
                    std::string program, std::vector<std::string> args)
      : folder_(std::move(folder)),
        file_(std::move(identifier) + ".desktop"),
        text_(autostart_entry_text(name, program, args)) {}

  Result<void> enable() override {
    auto path = entry();
    if (!path) return fail(path.error());
    std::error_code ec;
    // Creates any missing parent folders; folders that already exist are not an error.
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return fail(platform::files::os_error_text(ec.value()));
    return platform::files::replace_file(*path,
                                         std::span(reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()));
  }

  Result<void> disable() override {
    auto path = entry();
    if (!path) return fail(path.error());
    // Unlinking a missing file fails with the errno text, as the store's contract requires for
    // disabling a missing entry.
    if (::unlink(path->c_str()) != 0) return fail(platform::files::os_error_text(errno));
    return {};
  }

  Result<bool> is_enabled() override {
    auto path = entry();
    if (!path) return fail(path.error());
    struct stat st {};
    // A missing file, or a path component that is not a folder, means not enabled rather than an
    // error.
    if (::stat(path->c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return false;
      return fail(platform::files::os_error_text(errno));
    }
    auto bytes = platform::files::read_file(*path);
    if (!bytes) return fail(bytes.error());
    return autostart_entry_enabled(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }

 private:
  Result<std::filesystem::path> entry() const {
    // The folder is computed again on every call, and its error is returned as is.
    auto folder = folder_();
    if (!folder) return folder;
    return *folder / "autostart" / file_;
  }
  std::function<Result<std::filesystem::path>()> folder_;
  std::string file_;
  std::string text_;
};

}  // namespace

std::string exec_argument(std::string_view argument) {
  std::string out;
  const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  if (quote) out += '"';
  for (const char c : argument) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string autostart_entry_text(std::string_view name, std::string_view program,
                                 const std::vector<std::string>& args) {
  std::string exec = exec_argument(program);
  for (const auto& a : args) exec += " " + exec_argument(a);
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + entry_string(name) + "\nExec=" + entry_string(exec) +
         "\nTerminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n";
}

bool autostart_entry_enabled(std::string_view text) {
  bool in_entry = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    // Moves past the newline; when the last line has none, the text becomes empty and the loop
    // ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A group header enables the key checks only for [Desktop Entry]; keys in any other group are
    // ignored.
    if (line.starts_with('[')) {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!in_entry || eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    // Values are compared exactly, so Hidden=True does not disable the entry.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  // When no disabling key is found, including for empty text, the entry counts as enabled.
  return true;
}

std::unique_ptr<AutostartStore> xdg_autostart_store(std::function<Result<std::filesystem::path>()> folder,
                                                    std::string identifier, std::string name, std::string program,
                                                    std::vector<std::string> args) {
  return std::make_unique<XdgAutostartStore>(std::move(folder), std::move(identifier), std::move(name),
                                             std::move(program), std::move(args));
}

}  // namespace shell::plugins
