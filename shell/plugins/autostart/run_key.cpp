/*
 * Pure text and byte logic for the Windows start-up entry: it builds the Run value's command line
 * and decides from the approval bytes whether the entry counts as enabled.
 */
#include "shell/plugins/autostart/run_key.hpp"

#include <algorithm>

namespace shell::plugins::run_key {
namespace {

// Quoting that CommandLineToArgvW reads back as the same argument: backslashes count only before a quotation mark.
std::string command_line_argument(std::string_view arg) {
  // A non-empty argument with no whitespace or quotation mark goes out bare; an empty one is
  // quoted so it still reads back as an argument.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Pending backslashes are doubled before a quotation mark, plus one to escape the mark: the
    // characters a\"b become "a\\\"b".
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

}  // namespace

std::string run_value(std::string_view program, const std::vector<std::string>& args) {
  std::string out = "\"" + std::string(program) + "\"";
  for (const auto& a : args) out += " " + command_line_argument(a);
  return out;
}

std::array<std::uint8_t, 12> approved_value() { return {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

bool is_enabled(RunValue run, std::optional<std::span<const std::uint8_t>> approval) {
  if (run != RunValue::Text) return false;
  // A missing or short approval value does not block start-up; otherwise the last 8 bytes must all
  // be zero, as they are after approved_value.
  if (!approval || approval->size() < 8) return true;
  const auto last = approval->subspan(approval->size() - 8);
  return std::all_of(last.begin(), last.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace shell::plugins::run_key
