/*
 * Decides whether a command may use a path. check_file_scope turns an address into a path, refuses
 * NUL and "..", places a relative path under the requested base folder, brings it into the tested
 * form of path_as_tested, and asks the deny patterns before the allow patterns. The patterns come
 * from two sources: PickedPathScope, filled at run time under a shared mutex, and the capability
 * scope JSON, read once per CapabilityScopeCache into Entry objects. Each source path is compiled
 * in up to three forms: as written, without a verbatim drive prefix, and with its longest existing
 * leading part in canonical form. A path spelled in any of these forms can therefore match.
 */
#include "shell/plugins/fs/scope.hpp"

#include <atomic>
#include <mutex>

#include "platform/text/utf16.hpp"
#include "platform/text/utf8.hpp"
#include "platform/url/url.hpp"
#include "shell/core/args.hpp"
#include "shell/plugins/fs/disk.hpp"

namespace shell::plugins::fs {

namespace stdfs = std::filesystem;

namespace {

constexpr PathStyle kStyle = kNativeStyle;
// Bounds how many dangling links path_as_tested follows, so a chain of links ends with no tested
// path after 40 hops.
constexpr int kMaxLinkHops = 40;

using platform::text::is_valid_utf8;

bool has_wildcard(std::string_view component) { return component.find_first_of("*?[") != std::string_view::npos; }

std::string native_text(const stdfs::path& p) {
#ifdef _WIN32
  // A name that does not convert from UTF-16 gives empty text.
  return platform::text::to_utf8(p.u16string()).value_or(std::string());
#else
  return p.string();
#endif
}

stdfs::path native_path(const std::string& text) {
#ifdef _WIN32
  return stdfs::path(platform::text::to_utf16(text));
#else
  return stdfs::path(text);
#endif
}

// `head` taken literally, then `names` taken literally, then `globs` as they are, with separators between.
std::string pattern_text(std::string_view head, const std::vector<std::string>& names, std::size_t from,
                         const std::vector<std::string>& globs) {
  std::string out = escape_glob(head);
  const auto add = [&](std::string_view part) {
    if (!out.empty() && !is_separator(out.back(), separators_of(kStyle))) out += separator_of(kStyle);
    out += part;
  };
  for (std::size_t i = from; i < names.size(); ++i) add(escape_glob(names[i]));
  for (const auto& g : globs) add(g);
  return out;
}

// A pattern's sources: the path as written, the same without a verbatim prefix before a drive, and the path with
// its longest existing leading part in canonical form. The last comes with whether every name part existed, after
// which it no longer changes.
struct PatternTexts {
  std::string written;
  std::optional<std::string> unprefixed;
};

PatternTexts written_patterns(const SplitPath& names, const std::vector<std::string>& globs) {
  PatternTexts out;
  const std::string literal = join_path(names, kStyle);
  out.written = pattern_text(literal, {}, 0, globs);
  if (auto stripped = strip_verbatim_drive(literal)) out.unprefixed = pattern_text(*stripped, {}, 0, globs);
  return out;
}

struct CanonicalPattern {
  std::optional<std::string> text;
  bool settled = false;
};

CanonicalPattern canonical_pattern(const SplitPath& names, const std::vector<std::string>& globs) {
  const std::size_t n = names.components.size();
  // Without a root, zero components would join to empty text, so the search stops at one
  // component. With a root, the root alone is the last candidate.
  const std::size_t lowest = names.root.empty() ? 1 : 0;
  // Tries the whole name part first, then ever shorter leading parts. For "/home/u/new/x" where
  // only "/home/u" exists, k = 4 and k = 3 are not found. k = 2 gives the canonical form of
  // "/home/u" with "new" and "x" escaped after it, unsettled because parts were missing.
  for (std::size_t k = n + 1; k-- > lowest;) {
    const auto c = canonical(join_path(names.root, names.components, k, kStyle));
    // A failed lookup gives no text and leaves the result unsettled, so an Entry tries again on
    // its next check.
    if (c.state == Lookup::Failed) return {};
    if (c.state == Lookup::Found) return {pattern_text(c.path, names.components, k, globs), k == n};
  }
  return {};
}

std::optional<GlobPattern> compile_if_valid(const std::string& text, LetterCase letters) {
  // Text that is not valid UTF-8 is not compiled, so that pattern is simply absent.
  if (!is_valid_utf8(text)) return std::nullopt;
  return GlobPattern::compile(text, separators_of(kStyle), letters);
}

}  // namespace

// ---- the path as tested --------------------------------------------------------------------------------------

std::optional<std::string> path_as_tested(const std::string& path) {
  // Works in rounds. Each round either finishes, or replaces current with a dangling link's target
  // plus the components after it and starts again.
  std::string current = path;
  for (int hops = 0;;) {
    auto whole = canonical(current);
    if (whole.state == Lookup::Found) {
      if (!is_valid_utf8(whole.path)) return std::nullopt;
      return std::move(whole.path);
    }
    if (whole.state == Lookup::Failed) return std::nullopt;

    // Not there (yet): the canonical form of the longest leading part that is, then the rest as written.
    const SplitPath parts = split_path(current, kStyle);
    const std::size_t n = parts.components.size();
    // A bare root or empty text has nothing to look up and is returned rebuilt.
    if (n == 0) return is_valid_utf8(current) ? std::optional<std::string>(join_path(parts, kStyle)) : std::nullopt;
    std::optional<std::string> base;
    std::size_t k = n;
    // After this loop k counts the leading components that exist and indexes the first missing
    // one. For "/data/l/x", with "/data" present and "l" a link to a missing "new", k becomes 1.
    while (k-- > 0) {
      std::string prefix = join_path(parts.root, parts.components, k, kStyle);
      if (prefix.empty()) prefix = ".";  // a relative path's working folder
      auto found = canonical(prefix);
      if (found.state == Lookup::Failed) return std::nullopt;
      if (found.state == Lookup::Found) {
        base = std::move(found.path);
        break;
      }
    }
    // Not even the root or working folder was found, so the path is kept as written and only
    // rebuilt.
    if (!base) return is_valid_utf8(current) ? std::optional<std::string>(join_path(parts, kStyle)) : std::nullopt;

    // The first missing component may be a link whose target is missing: a write would create the target, so the
    // target is what counts.
    SplitPath rest{*base, {}};
    if (!rest.root.empty() && !is_separator(rest.root.back(), separators_of(kStyle))) rest.root += separator_of(kStyle);
    auto link = read_link(rest.root + parts.components[k]);
    if (link.state == Lookup::Failed) return std::nullopt;
    if (link.state == Lookup::Found) {
      if (++hops > kMaxLinkHops) return std::nullopt;
      // A target without a root is relative to the folder holding the link, and the remaining
      // components follow it. In the example this gives "/data/new/x", and the next round finds no
      // link at "new" and returns "/data/new/x".
      std::string next = split_path(link.target, kStyle).root.empty() ? rest.root + link.target : link.target;
      for (std::size_t i = k + 1; i < n; ++i) next += separator_of(kStyle) + parts.components[i];
      current = std::move(next);
      continue;
    }
    // The missing components stay as written beneath the canonical base.
    rest.components.assign(parts.components.begin() + static_cast<std::ptrdiff_t>(k), parts.components.end());
    // ".." can only come from a link's target here; below a missing folder it would name nothing certain.
    for (const auto& c : rest.components)
      if (c == "..") return std::nullopt;
    std::string out = join_path(rest, kStyle);
    if (!is_valid_utf8(out)) return std::nullopt;
    return out;
  }
}

// ---- picked paths ---------------------------------------------------------------------------------------------

void PickedPathScope::add(Set& set, const stdfs::path& path, std::string_view suffix) {
  // Every candidate, the canonical one included, is worked out once here before locking, so a
  // folder created later does not change it.
  const SplitPath names = split_path(native_text(path), kStyle);
  std::vector<std::string> globs;
  if (!suffix.empty()) globs.emplace_back(suffix);
  auto texts = written_patterns(names, globs);
  std::vector<std::string> candidates{std::move(texts.written)};
  if (texts.unprefixed) candidates.push_back(std::move(*texts.unprefixed));
  if (auto c = canonical_pattern(names, globs); c.text) candidates.push_back(std::move(*c.text));

  std::unique_lock lock(set.mutex);
  for (auto& text : candidates) {
    // Skipping known texts means a repeated add, or a path whose forms coincide, adds no pattern
    // twice.
    if (set.texts.contains(text)) continue;
    if (auto compiled = compile_if_valid(text, set.letters)) {
      // A candidate that fails to compile is left out while the other candidates are still added.
      set.patterns.push_back(std::move(*compiled));
      set.texts.insert(std::move(text));
    }
  }
}

void PickedPathScope::allow_file(const stdfs::path& file) { add(allow_, file, {}); }

void PickedPathScope::allow_directory(const stdfs::path& folder, bool recursive) {
  add(allow_, folder, {});
  add(allow_, folder, recursive ? "**" : "*");
}

void PickedPathScope::deny_file(const stdfs::path& file) { add(deny_, file, {}); }

void PickedPathScope::deny_directory(const stdfs::path& folder, bool recursive) {
  add(deny_, folder, {});
  add(deny_, folder, recursive ? "**" : "*");
}

bool PickedPathScope::any_matches(const Set& set, std::string_view path) {
  // Checks share the lock and run together; only add takes it exclusively.
  std::shared_lock lock(set.mutex);
  for (const auto& p : set.patterns)
    if (p.matches(path)) return true;
  return false;
}

bool PickedPathScope::denies(std::string_view path) const { return any_matches(deny_, path); }
bool PickedPathScope::allows(std::string_view path) const { return any_matches(allow_, path); }

// ---- the capability scope -------------------------------------------------------------------------------------

namespace {

// One allow or deny item of the capability scope: its literal leading names, the rest as glob
// text, and its compiled forms. Concurrent checks share it, and only the canonical form, which can
// still change, needs guarding.
struct Entry {
  LetterCase letters = LetterCase::Ignore;
  SplitPath names;                 // the folder's components, then the entry's up to its first wildcard
  std::vector<std::string> globs;  // the rest of the entry, as pattern text
  std::optional<GlobPattern> written;
  std::optional<GlobPattern> unprefixed;
  // The canonical-form pattern, fixed once every name part exists; until then worked out on each check, so that a
  // folder made during the run is seen.
  std::atomic<bool> settled{false};
  std::optional<GlobPattern> canonical;
  std::mutex settle_mutex;

  bool matches(std::string_view path) {
    if (written && written->matches(path)) return true;
    if (unprefixed && unprefixed->matches(path)) return true;
    if (settled.load(std::memory_order_acquire)) return canonical && canonical->matches(path);
    auto c = canonical_pattern(names, globs);
    std::optional<GlobPattern> compiled;
    // A canonical text equal to the written one is not compiled again. If it settles that way,
    // canonical stays empty and the written form alone decides.
    if (c.text && (!written || *c.text != written->text())) compiled = compile_if_valid(*c.text, letters);
    const bool hit = compiled && compiled->matches(path);
    // Only a pattern from a fully existing name part is kept; until then each check repeats the
    // lookups. The mutex and the second load let exactly one check store it, and the release store
    // publishes canonical to the acquire load above.
    if (c.settled) {
      std::lock_guard lock(settle_mutex);
      if (!settled.load(std::memory_order_relaxed)) {
        canonical = std::move(compiled);
        settled.store(true, std::memory_order_release);
      }
    }
    return hit;
  }
};

std::unique_ptr<Entry> resolve_entry(std::string_view text, LetterCase letters, const PathResolver& resolver) {
  const SplitPath written = split_path(text, kStyle);
  auto entry = std::make_unique<Entry>();
  entry->letters = letters;
  std::size_t first = 0;
  // Only a rootless text can begin with a base-folder variable, whose component is replaced by
  // that folder's components.
  if (written.root.empty() && !written.components.empty()) {
    if (auto base = PathResolver::base_from_variable(written.components[0])) {
      auto folder = resolver.base_dir(*base);
      // A folder that cannot be determined is simply not admitted.
      if (!folder) return nullptr;
      entry->names = split_path(native_text(*folder), kStyle);
      first = 1;
    }
  }
  if (first == 0) entry->names.root = written.root;
  bool names = true;
  for (std::size_t i = first; i < written.components.size(); ++i) {
    const auto& c = written.components[i];
    // A ".." is left out of the entry, except as the first component of a rootless text without a
    // variable.
    if (c == ".." && (i > 0 || !written.root.empty())) continue;
    if (names && has_wildcard(c)) names = false;
    (names ? entry->names.components : entry->globs).push_back(c);
  }
  auto texts = written_patterns(entry->names, entry->globs);
  // resolve drops an entry whose written form did not compile; the unprefixed form is optional.
  entry->written = compile_if_valid(texts.written, letters);
  if (texts.unprefixed) entry->unprefixed = compile_if_valid(*texts.unprefixed, letters);
  return entry;
}

}  // namespace

struct CapabilityScopeCache::Impl {
  std::once_flag once;
  std::vector<std::unique_ptr<Entry>> allow;
  std::vector<std::unique_ptr<Entry>> deny;

  void resolve(const Json* scope, const PathResolver& resolver) {
    // call_once fixes both lists from the first call's scope and resolver for the cache's
    // lifetime, and later calls with another scope change nothing.
    std::call_once(once, [&] {
      // A missing or non-object scope leaves both lists empty, so only picked paths can then
      // allow.
      if (!scope || !scope->is_object()) return;
      struct List {
        const char* key;
        std::vector<std::unique_ptr<Entry>>* entries;
        LetterCase letters;
      };
      for (auto [key, list, letters] : {List{"allow", &allow, kNativeCase}, List{"deny", &deny, LetterCase::Ignore}}) {
        const auto it = scope->find(key);
        if (it == scope->end() || !it->is_array()) continue;
        std::set<std::string> seen;
        for (const auto& item : *it) {
          if (!item.is_object()) continue;
          const auto path = item.find("path");
          if (path == item.end() || !path->is_string()) continue;
          auto entry = resolve_entry(path->get_ref<const std::string&>(), letters, resolver);
          // Within each list, items are told apart by their written pattern text, and a repeat is
          // dropped.
          if (!entry || !entry->written || !seen.insert(entry->written->text()).second) continue;
          list->push_back(std::move(entry));
        }
      }
    });
  }

  static bool any_matches(const std::vector<std::unique_ptr<Entry>>& list, std::string_view path) {
    for (const auto& e : list)
      if (e->matches(path)) return true;
    return false;
  }
};

CapabilityScopeCache::CapabilityScopeCache() : impl_(std::make_unique<Impl>()) {}
CapabilityScopeCache::~CapabilityScopeCache() = default;

// ---- the check ------------------------------------------------------------------------------------------------

Result<stdfs::path> check_file_scope(std::string_view command, std::string_view path_text,
                                     std::optional<std::uint64_t> base_dir, const Json* scope,
                                     const PickedPathScope& picked, const PathResolver& resolver,
                                     CapabilityScopeCache* cache) {
  // The system would read the path only up to the NUL: another file than the one the text names.
  if (path_text.find('\0') != std::string_view::npos)
    return fail(invalid_args("path", command, "a path cannot contain a NUL character"));
  std::string path;
  if (auto address = as_address(path_text)) {
    auto named = address_to_path(*address, kStyle);
    if (!named) return fail(named.error());
    path = std::move(*named);
  } else {
    path = std::string(path_text);
  }
  // This runs after an address is decoded, so a ".." spelled with escapes is refused too.
  if (has_parent_component(path))
    return fail(invalid_args("path", command, "cannot traverse directory, rewrite the path without the use of `../`"));

  stdfs::path tested = native_path(path);
  if (base_dir) {
    const auto base = PathResolver::base_from_number(*base_dir);
    if (!base)
      return fail(invalid_args(
          "options", command,
          "invalid value: integer `" + std::to_string(*base_dir) + "`, expected a base directory from 13 to 17"));
    auto folder = resolver.base_dir(*base);
    if (!folder) return fail(folder.error());
    // std::filesystem's "/" returns tested itself when tested is absolute, so the base folder
    // applies only to a relative path.
    tested = *folder / tested;
  }
  const std::string tested_text = native_text(tested);

  // Without a cache, a cache local to this call is made, so the scope is read again on each check.
  std::optional<CapabilityScopeCache> own;
  CapabilityScopeCache::Impl& capability = cache ? cache->impl() : own.emplace().impl();
  capability.resolve(scope, resolver);

  // Either scope matches nothing when the path cannot be put in its tested form.
  if (auto subject = path_as_tested(tested_text)) {
    // A deny from either source outweighs any allow, and a path neither source allows is refused.
    const bool denied = picked.denies(*subject) || capability.any_matches(capability.deny, *subject);
    // The result is the path built from the argument and base folder, not its tested form.
    if (!denied && (picked.allows(*subject) || capability.any_matches(capability.allow, *subject))) return tested;
  }
  return fail("forbidden path: " + tested_text);
}

}  // namespace shell::plugins::fs
