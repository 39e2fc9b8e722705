/*
 * Implements the POSIX path rules on plain text. segments splits at "/" and drops empty pieces.
 * normalize rebuilds the path from those segments and remembers a leading and a trailing "/"
 * separately. join and resolve assemble a text and hand it to normalize, while dirname, basename
 * and extname work on the last segment directly.
 */
#include "shell/core/path_rules.hpp"

namespace shell::path_rules {
namespace {

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    // Doubled, leading and trailing slashes give no empty segment: "/a//b/" gives "a" and "b".
    if (end > i) out.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// The last segment's bounds, trailing "/" ignored; empty when the path has no segment.
std::string_view last_segment(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return {};
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> kept;
  for (auto s : segments(path)) {
    if (s == ".") continue;
    if (s == "..") {
      // A ".." cancels the last kept name. In a relative path with nothing to cancel it stays, so
      // "../a/../.." gives "../..". In an absolute path it is dropped at the root, so "/.." gives
      // "/".
      if (!kept.empty() && kept.back() != "..") kept.pop_back();
      else if (!absolute) kept.push_back(s);
      continue;
    }
    kept.push_back(s);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  // When everything cancels, "a/.." gives "." and "a/../" gives "./".
  if (out.empty()) return absolute ? "/" : (trailing ? "./" : ".");
  if (trailing && out != "/") out += '/';
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? "." : normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string path;
  bool absolute = false;
  // The walk runs from the last part back and stops after the first absolute one. So ["a", "/b",
  // "c"] gives "/b/c", and "a" is never read.
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    path = path.empty() ? *it : *it + "/" + path;
    absolute = it->front() == '/';
  }
  if (!absolute) path = path.empty() ? std::string(cwd) : std::string(cwd) + "/" + path;
  std::string out = normalize(path);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  auto head = path.substr(0, slash);
  while (head.size() > 1 && head.back() == '/') head.remove_suffix(1);
  // An empty head only comes from a slash at position 0, which means the path is absolute. So "/a"
  // and "//a" give "/".
  if (head.empty() || head == "/") return absolute ? "/" : ".";
  return std::string(head);
}

std::string basename(std::string_view path, std::string_view ext) {
  auto name = last_segment(path);
  // The name must be longer than ext, so basename("/a/.js", ".js") stays ".js".
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.remove_suffix(ext.size());
  return std::string(name);
}

std::string extname(std::string_view path) {
  const auto name = last_segment(path);
  const auto dot = name.rfind('.');
  // A dot at 0 marks a leading-dot name such as ".profile". ".." is tested separately because its
  // last dot sits at 1.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return "";
  return std::string(name.substr(dot));
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace shell::path_rules
