#pragma once
// What the scope check asks the disk: a path's canonical form, and where a link points (disk_linux.cpp,
// disk_windows.cpp).
#include <string>

namespace shell::plugins::fs {

enum class Lookup { Found, Missing, Failed };

struct Canonical {
  Lookup state = Lookup::Failed;  // Missing: something along the path does not exist (or is no folder)
  std::string path;               // when Found: absolute, every link (and on Windows junction) resolved
};

Canonical canonical(const std::string& path);

struct LinkTarget {
  Lookup state = Lookup::Missing;  // Missing: no link there (nothing at all, or something else)
  std::string target;              // when Found: as the link holds it, possibly relative to its folder
};

// Does not follow a link at the end of `path`.
LinkTarget read_link(const std::string& path);

}  // namespace shell::plugins::fs
