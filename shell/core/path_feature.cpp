/*
 * Answers the page commands of the path feature. invoke_path_feature dispatches on the command
 * name, reads its arguments through Invoke and answers with path_rules results. resolve_directory
 * joins a relative path onto an application folder and refuses any result that lands outside it. A
 * failed argument read rejects the call and ends the command.
 */
#include "shell/core/path_feature.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "platform/json/json_text.hpp"
#include "shell/core/args.hpp"
#include "shell/core/core.hpp"
#include "shell/core/path_rules.hpp"
#include "shell/core/user_dirs.hpp"

namespace shell {
namespace {

// A required array of strings.
Result<std::vector<std::string>> texts(Invoke& call, std::string_view key) {
  namespace js = platform::json::scan;
  auto value = call.args().value(key);
  if (!value) return fail(value.error());
  auto list = js::elements(*value);
  std::vector<std::string> out;
  if (list)
    for (const auto& v : *list) {
      auto text = js::decode_string(v);
      if (!text) break;
      out.push_back(std::move(*text));
    }
  // A non-array and an array holding a non-string both end here. The loop stops at the first
  // element that does not decode, so the count mismatch catches that case.
  if (!list || out.size() != list->size())
    return fail(invalid_args(key, call.command(), "expected an array of strings"));
  return out;
}

std::string cwd() {
  std::string buf(4096, '\0');
  // If getcwd fails, for instance on a working path longer than 4096 bytes, relative parts resolve
  // against "/".
  if (::getcwd(buf.data(), buf.size()) == nullptr) return "/";
  // getcwd writes a terminated string into the buffer, and the string's size is cut back to that
  // terminator.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

void resolve_directory(Core& core, Invoke& call) {
  auto number = call.args().unsigned_integer("directory");
  if (rejected(call, number)) return;
  auto rest = call.args().optional_text("path");
  if (rejected(call, rest)) return;
  auto folder = resolve_base_directory(*number, core.path);
  if (!folder) return call.reject(folder.error());
  std::string out = folder->string();
  if (*rest && !(*rest)->empty()) {
    if (path_rules::is_absolute(**rest))
      return call.reject(invalid_args("path", call.command(), "expected a path relative to the folder"));
    std::string base = path_rules::normalize(out);
    // Dropping the trailing "/" lets the prefix check add exactly one; "/" itself is kept, and the
    // check then uses "/" alone.
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    // With folder /home/u/.config/app, the path "../x" joins to /home/u/.config/x, which lacks the
    // "/home/u/.config/app/" prefix and is refused. The path "a/../b" gives /home/u/.config/app/b
    // and passes.
    out = path_rules::join({base, **rest});
    // A relative part may not climb out of the folder it is given for.
    if (out != base && !out.starts_with(base == "/" ? base : base + "/"))
      return call.reject(invalid_args("path", call.command(), "the path leaves the folder"));
  }
  call.resolve_string(out);
}

}  // namespace

void invoke_path_feature(Core& core, std::string_view command, Invoke& call) {
  if (command == "resolve_directory") return resolve_directory(core, call);
  if (command == "join" || command == "resolve") {
    auto parts = texts(call, "paths");
    if (rejected(call, parts)) return;
    return call.resolve_string(command == "join" ? path_rules::join(*parts) : path_rules::resolve(*parts, cwd()));
  }
  if (command == "normalize" || command == "dirname" || command == "extname" || command == "basename" ||
      command == "is_absolute") {
    auto path = call.args().text("path");
    if (rejected(call, path)) return;
    if (command == "normalize") return call.resolve_string(path_rules::normalize(*path));
    if (command == "dirname") return call.resolve_string(path_rules::dirname(*path));
    if (command == "extname") return call.resolve_string(path_rules::extname(*path));
    if (command == "is_absolute") return call.resolve(path_rules::is_absolute(*path));
    // Only basename gets this far; a missing ext strips nothing.
    auto ext = call.args().optional_text("ext");
    if (rejected(call, ext)) return;
    return call.resolve_string(path_rules::basename(*path, ext->value_or("")));
  }
  call.reject_unknown();
}

}  // namespace shell
