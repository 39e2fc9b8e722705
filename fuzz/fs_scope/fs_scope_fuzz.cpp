// check_file_scope on arbitrary path texts, against a real folder tree with the program's scope, links out of and
// into the application folders and one picked file. Beyond sanitizer findings it checks that an admitted path, as
// the disk resolves it, lies in an application folder in that folder's own letter case (or is the picked file)
// and not inside the webview's profile in any letter case, and that every refusal is one of the check's texts.
// The first byte chooses the "baseDir" option and whether the scope cache is used; from 0xF0 up the rest is
// "pattern\npath" for the matcher alone.
//
// Without "baseDir" a relative text is taken inside the tree, so seeds need no absolute names:
//   config/<identifier>/   data/<identifier>/{logs,EBWebView,out,in,dangling,loop}   outside/
// (The tree is not the working folder: libFuzzer writes its findings there, and the tree goes at exit.)
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "shell/plugins/fs/glob.hpp"
#include "shell/plugins/fs/scope.hpp"
#include "src/config/file_scope.hpp"
#include "src/config/identity.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace shell::plugins::fs;

constexpr std::string_view kTraversal =
    "invalid args `path` for command `read_file`: cannot traverse directory, rewrite the path without the use of "
    "`../`";
constexpr std::string_view kNul = "invalid args `path` for command `read_file`: a path cannot contain a NUL character";

struct Tree {
  stdfs::path root;
  std::string roaming, local, picked_file;  // canonical
  std::string profile;                      // canonical, lower case
  shell::Json scope = vorlix_lib::file_access_scope();
  shell::PathResolver resolver{std::string(vorlix_lib::kIdentifier)};
  PickedPathScope picked;
  CapabilityScopeCache cache;
};
Tree* tree = nullptr;

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

bool inside(std::string_view path, std::string_view folder) {
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

void touch(const stdfs::path& p) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

void build_tree() {
  char pattern[] = "/tmp/vorlix-fuzz-fs-XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  tree = new Tree;
  tree->root = stdfs::canonical(pattern);
  const auto& root = tree->root;
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  const auto roaming = root / "config" / vorlix_lib::kIdentifier;
  const auto local = root / "data" / vorlix_lib::kIdentifier;
  touch(roaming / "a" / "b" / "c" / "deep.txt");
  touch(local / "logs" / "vorlix.log");
  touch(local / "EBWebView" / "Default" / "Cookies");
  touch(root / "outside" / "secret.txt");
  touch(root / "picked.txt");
  stdfs::create_directory_symlink("../../outside", local / "out");
  stdfs::create_directory_symlink(roaming, local / "in");
  stdfs::create_symlink(root / "outside" / "new.txt", local / "dangling");
  stdfs::create_symlink("loop", local / "loop");
  stdfs::create_symlink("EBWebView/Default/Cookies", local / "cookies-link");
  tree->roaming = roaming.string();
  tree->local = local.string();
  tree->profile = lower((local / "EBWebView").string());
  tree->picked_file = (root / "picked.txt").string();
  tree->picked.allow_file(root / "picked.txt");
  std::atexit([] {
    std::error_code ec;
    stdfs::remove_all(tree->root, ec);
  });
}

void fuzz_matcher(std::string_view text) {
  const auto newline = text.find('\n');
  const auto pattern = text.substr(0, newline);
  const auto path = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  for (auto seps : {Separators::SlashOnly, Separators::SlashAndBackslash}) {
    auto exact = GlobPattern::compile(pattern, seps, LetterCase::Exact);
    auto ignore = GlobPattern::compile(pattern, seps, LetterCase::Ignore);
    if (exact.has_value() != ignore.has_value()) std::abort();
    if (!exact) continue;
    // Exact letters admit no more than ignored case, except through a negated set ("[!a]" takes "A" only then).
    if (exact->matches(path) && !ignore->matches(path) && pattern.find("[!") == std::string_view::npos) std::abort();
  }
  // A name taken literally matches itself.
  for (auto letters : {LetterCase::Exact, LetterCase::Ignore}) {
    auto literal = GlobPattern::compile(escape_glob(path), Separators::SlashOnly, letters);
    if (!literal || !literal->matches(path)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  build_tree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode >= 0xF0) {
    fuzz_matcher(text);
    return 0;
  }
  std::optional<std::uint64_t> base;
  if (const int b = mode % 8; b >= 1 && b <= 5) base = 12 + b;
  else if (b == 6) base = 99;
  CapabilityScopeCache* cache = (mode & 0x40) ? nullptr : &tree->cache;

  std::string path(text);
  if (!base && !path.starts_with('/') && path.find(':') == std::string::npos) path = tree->root.string() + "/" + path;
  auto checked = check_file_scope("read_file", path, base, &tree->scope, tree->picked, tree->resolver, cache);
  if (!checked) {
    const auto& e = checked.error();
    if (!(e.starts_with("forbidden path: ") || e == "URL is not a valid path" || e == kTraversal || e == kNul ||
          e.starts_with("invalid args `options` for command `read_file`: ")))
      std::abort();
    return 0;
  }
  // Where the system would go: the text up to a NUL, links along the existing part resolved.
  std::string used = checked->string();
  used = used.substr(0, used.find('\0'));
  std::error_code ec;
  auto real = stdfs::weakly_canonical(stdfs::absolute(used, ec), ec);
  if (ec) real = stdfs::absolute(used).lexically_normal();
  std::string where = real.string();
  while (where.size() > 1 && where.back() == '/') where.pop_back();
  const bool admitted_place = inside(where, tree->roaming) || inside(where, tree->local) || where == tree->picked_file;
  const std::string folded = lower(where);
  const bool in_profile = inside(folded, tree->profile) && folded != tree->profile;
  if (!admitted_place || in_profile) std::abort();
  return 0;
}
