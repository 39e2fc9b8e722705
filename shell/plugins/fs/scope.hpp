#pragma once
// Which paths the file-system commands of pages may touch. Two scopes decide: the capability's scope of the
// plug-in (fixed for the run) and the picked-path scope (what the user picked in a dialog or dropped on a window).
// A path passes when one of them allows it and neither denies it.
//
// The capability scope is JSON:
//   {"allow": [{"path": "$APPDATA"}, {"path": "$APPDATA/**"}, …], "deny": [{"path": "$APPLOCALDATA/EBWebView/**"}]}
// Each path is a pattern (see glob.hpp) written with "/"; its first component may be "$APPCONFIG", "$APPDATA",
// "$APPLOCALDATA", "$APPCACHE" or "$APPLOG", which stands for that folder (taken literally). Entries without a
// text "path" are ignored. As in the picked-path scope, allow entries compare letters as the file system does and
// deny entries without regard to case.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/config.hpp"
#include "shell/core/path.hpp"
#include "shell/core/result.hpp"
#include "shell/plugins/fs/glob.hpp"
#include "shell/plugins/fs/path_text.hpp"

namespace shell::plugins::fs {

// The run-time scope. Picked paths are taken literally (wildcard characters in their names match only
// themselves); each addition also covers the path's canonical form, so that a pick reached through a linked folder
// still matches the canonical path a check tests. Additions last until the program ends. Allow patterns compare
// letters as the file system does, deny patterns without regard to case (see LetterCase).
class PickedPathScope {
 public:
  // A file exactly.
  void allow_file(const std::filesystem::path& file);
  // A folder itself and its direct entries, or with `recursive` everything below it.
  void allow_directory(const std::filesystem::path& folder, bool recursive);
  void deny_file(const std::filesystem::path& file);
  void deny_directory(const std::filesystem::path& folder, bool recursive);

  // `path` as a check tests it (canonical, rebuilt from its components). Each takes only its own set's lock.
  bool denies(std::string_view path) const;
  bool allows(std::string_view path) const;

 private:
  struct Set {
    explicit Set(LetterCase l) : letters(l) {}
    const LetterCase letters;
    mutable std::shared_mutex mutex;
    std::vector<GlobPattern> patterns;
    std::set<std::string> texts;  // a repeated pattern counts once
  };
  static void add(Set& set, const std::filesystem::path& path, std::string_view suffix);
  static bool any_matches(const Set& set, std::string_view path);

  Set allow_{kNativeCase};
  Set deny_{LetterCase::Ignore};
};

// The capability scope's entries with their folders resolved, once, on first use, and the canonical forms of
// those folders once they exist. One cache serves one scope for the whole run; the plug-in keeps it.
class CapabilityScopeCache {
 public:
  CapabilityScopeCache();
  ~CapabilityScopeCache();
  CapabilityScopeCache(const CapabilityScopeCache&) = delete;
  CapabilityScopeCache& operator=(const CapabilityScopeCache&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The check each path-taking command runs before it touches the disk. `command` is the command's name for the
// argument error texts ("read_file"); `base_dir` its "baseDir" option (13 to 17); `scope` the capability scope of
// the plug-in, or null for none. Gives the path to use (after the address and the base folder are applied, not
// canonical), or the refusal text:
//   invalid args `path` for command `…`: a path cannot contain a NUL character
//   invalid args `path` for command `…`: cannot traverse directory, rewrite the path without the use of `../`
//   URL is not a valid path
//   forbidden path: {path}
// Without a cache the entries are resolved afresh for this one call.
Result<std::filesystem::path> check_file_scope(std::string_view command, std::string_view path_text,
                                               std::optional<std::uint64_t> base_dir, const Json* scope,
                                               const PickedPathScope& picked, const PathResolver& resolver,
                                               CapabilityScopeCache* cache = nullptr);

// `path` as the scopes test it: a link at its end followed, the longest existing leading part replaced by its
// canonical form (links along it resolved), the rest appended and the whole rebuilt from its components. Nothing
// when a link cannot be read, a part that exists cannot be canonicalised, or the result is not valid UTF-8.
std::optional<std::string> path_as_tested(const std::string& path);

}  // namespace shell::plugins::fs
