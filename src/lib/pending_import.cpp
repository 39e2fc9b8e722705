#include "src/lib/pending_import.hpp"

#include <fmt/format.h>

#include "platform/base/large_buffer.hpp"
#include "platform/files/files.hpp"
#include "platform/json/byte_array.hpp"
#include "platform/json/json_text.hpp"
#include "platform/text/debug_quote.hpp"
#include "platform/text/white_space.hpp"
#include "shell/bridge/byte_refs.hpp"
#include "shell/core/log.hpp"
#include "shell/plugins/deep_link/deep_link_plugin.hpp"
#include "src/config/identity.hpp"
#include "src/desktop/main_window.hpp"

namespace vorlix_lib {
namespace {

// A copy of a large file's bytes, its memory mapped in one call rather than a fault per page.
std::vector<std::uint8_t> mapped_copy(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  platform::map_for_writing(out.data(), bytes.size());
  out.assign(bytes.begin(), bytes.end());
  return out;
}

std::string_view trim_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// The final component of a path, as the path's own components give it: trailing separators and "." are not
// components; ".." has no file name.
std::optional<std::string_view> file_name(std::string_view path) {
  // Examples: "a/b.vorlix/" gives "b.vorlix"; "a/." drops the "." and gives "a"; "/", "" and
  // "a/.." give nothing.
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == ".") {
      path.remove_suffix(1);
      continue;
    }
    if (last.empty() || last == "..") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

bool has_vorlix_extension(std::string_view path) {
  auto name = file_name(path);
  if (!name) return false;
  const auto dot = name->rfind('.');
  // dot == 0 rejects a name that is only the extension, such as ".vorlix". The compare after it
  // lowers ASCII capitals only, so "Backup.VORLIX" passes.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name->substr(dot + 1);
  constexpr std::string_view kExt = "vorlix";
  if (ext.size() != kExt.size()) return false;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExt[i]) return false;
  }
  return true;
}

}  // namespace

std::string debug_list(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    out += platform::text::debug_quote(shell::log::cut(args[i]));
  }
  out += ']';
  return out;
}

std::string serialize_pending_import(const PendingImport& file) {
  std::string out;
  // The fixed text is 21 characters and the name adds two quotes, which fits in the 24 extra.
  // Reserve is only a hint, so a longer escaped name just grows the string.
  out.reserve(file.filename.size() + platform::json::byte_array_json_size(file.data) + 24);
  out += "{\"filename\":";
  platform::json::append_string(out, file.filename);
  out += ",\"data\":";
  platform::json::append_byte_array(out, file.data);
  out += '}';
  return out;
}

shell::PageValue pending_import_value(PendingImport file) {
  shell::PageValue out;
  out.json = "{\"filename\":";
  platform::json::append_string(out.json, file.filename);
  // Reference 0 names the first entry of out.bytes, which the push below makes the data; a second
  // buffer would need index 1.
  out.json += ",\"data\":" + shell::bridge::bytes_reference(0) + "}";
  out.bytes.push_back(std::move(file.data));
  return out;
}

std::optional<PendingImport> find_vorlix_file_in_args(const std::vector<std::string>& args,
                                                      const std::filesystem::path& base) {
  SHELL_INFO(kLogTarget, "[find_vorlix_file_in_args] Evaluating args: {}", debug_list(args));
  for (const auto& arg : args) {
    std::string_view s = platform::text::trim_white_space(arg);
    s = trim_char(s, '"');
    s = trim_char(s, '\'');
    // Quotes are trimmed after white space, double before single, so " 'x.vorlix' " becomes
    // x.vorlix. Anything that starts with '-' is skipped as an option.
    if (s.empty() || s.front() == '-') continue;
    if (s.starts_with("file:///")) {
      // Absolute paths here begin with "/": only the scheme and the empty host go.
      s.remove_prefix(7);
    } else if (s.starts_with("file://")) {
      s.remove_prefix(7);
    }
    if (!has_vorlix_extension(s)) continue;
    std::filesystem::path path{std::string(s)};
    // With an empty base the relative path stays as it is and is resolved against the process's
    // working directory when read.
    if (path.is_relative() && !base.empty()) path = base / path;
    auto data = platform::files::read_regular_file(path);
    if (!data) {
      SHELL_WARN(kLogTarget, "[find_vorlix_file_in_args] Found .vorlix extension but failed to read file at path: {}",
                 shell::log::outside(s));
      continue;
    }
    PendingImport file{std::string(file_name(s).value_or("backup.vorlix")), std::move(*data)};
    SHELL_INFO(kLogTarget, "[find_vorlix_file_in_args] Successfully read .vorlix file: {} ({} bytes)",
               shell::log::outside(file.filename), file.data.size());
    return file;
  }
  return std::nullopt;
}

void on_second_instance(const shell::AppHandle& app, std::vector<std::string> args, std::string cwd) {
  if (auto* deep_link = app.plugin<shell::plugins::DeepLinkPlugin>()) deep_link->handle_cli_arguments(app, args);
  // Relative paths name files where the later start was begun, not where this instance runs.
  if (auto file = find_vorlix_file_in_args(args, cwd)) {
    // The page's copy is made before *file is moved into the state, so both the stored import and
    // the emitted payload carry the bytes.
    shell::PageValue payload = pending_import_value({file->filename, mapped_copy(file->data)});
    // Without a managed state the file is not stored, but the event is still sent.
    if (auto* state = app.state<PendingImportState>()) {
      std::lock_guard lock(state->mutex);
      state->pending = std::move(*file);
    }
    (void)app.emit_value("vorlix://open-file", std::move(payload));
  }
  desktop::focus_main_window(app);
}

std::optional<PendingImport> get_pending_import_file(PendingImportState& state) {
  std::lock_guard lock(state.mutex);
  // Moving out of an optional leaves it engaged with a moved-from value, so reset() is what makes
  // a second call return nothing.
  auto out = std::move(state.pending);
  state.pending.reset();
  return out;
}

}  // namespace vorlix_lib
