/*
 * Answers the "os" plug-in's queries from uname, os-release and the locale variables; the
 * platform, family and extension answers are fixed strings.
 */
#include "shell/plugins/os/os_plugin.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <fstream>
#include <sstream>

#include "shell/plugins/os/os_info.hpp"

namespace shell::plugins {
namespace {

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::ostringstream s;
  // A missing file leaves the stream failed and the result empty, which tells os_version to try
  // the next path.
  s << in.rdbuf();
  return s.str();
}

// VERSION_ID of os-release ("12"), else the kernel's release.
std::string os_version() {
  std::string text = read_file("/etc/os-release");
  if (text.empty()) text = read_file("/usr/lib/os-release");
  // An empty VERSION_ID counts as absent, as does a text with no such key; the kernel release is
  // used then.
  if (auto id = os::os_release_value(text, "VERSION_ID"); id && !id->empty()) return *id;
  utsname u{};
  return ::uname(&u) == 0 ? std::string(u.release) : std::string("unknown");
}

std::string arch() {
  utsname u{};
  if (::uname(&u) != 0) return "unknown";
  const std::string_view m = u.machine;
  // Machine names of the 32-bit x86 and ARM families, and "arm64", are normalised; others, such as
  // x86_64, pass through as reported.
  if (m == "i386" || m == "i486" || m == "i586" || m == "i686") return "x86";
  if (m == "armv7l" || m == "armv6l") return "arm";
  if (m == "arm64") return "aarch64";
  return std::string(m);
}

class OsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "os"; }

  bool invoke(std::string_view command, Invoke& call) override {
    if (command == "platform" || command == "os_type") call.resolve_string("linux");
    else if (command == "family") call.resolve_string("unix");
    else if (command == "version") call.resolve_string(os_version());
    else if (command == "arch") call.resolve_string(arch());
    else if (command == "exe_extension") call.resolve_string("");
    else if (command == "locale") {
      auto tag = os::bcp47_from_posix(os::posix_locale_from_environment());
      // Resolves null when the environment names no locale, names C or POSIX, or holds a malformed
      // name.
      tag ? call.resolve_string(*tag) : call.resolve_null();
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace shell::plugins
