#include "shell/plugins/fs/disk.hpp"

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "platform/text/utf16.hpp"

namespace shell::plugins::fs {

Canonical canonical(const std::string& path) {
  const std::u16string wide = platform::text::to_utf16(path);
  // Opening follows symbolic links and junctions; the handle's final name is the verbatim form ("\\?\C:\…").
  HANDLE h =
      ::CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    return {e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? Lookup::Missing : Lookup::Failed, {}};
  }
  std::u16string name(MAX_PATH, u'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, reinterpret_cast<LPWSTR>(name.data()),
                                                static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
    if (n == 0) {
      ::CloseHandle(h);
      return {Lookup::Failed, {}};
    }
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(n);  // n counts the terminating NUL when the buffer was too small
  }
  ::CloseHandle(h);
  auto utf8 = platform::text::to_utf8(name);
  if (!utf8) return {Lookup::Failed, {}};
  return {Lookup::Found, std::move(*utf8)};
}

namespace {

namespace stdfs = std::filesystem;

bool is_link(const stdfs::path& p, const stdfs::file_status& st) {
  if (stdfs::is_symlink(st)) return true;
#if defined(_MSC_VER)
  return st.type() == stdfs::file_type::junction;
#else
  // libstdc++ knows no junctions: one shows as a folder, and only its reparse point tells it apart.
  const DWORD attributes = ::GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#endif
}

}  // namespace

LinkTarget read_link(const std::string& path) {
  std::error_code ec;
  const stdfs::path p(platform::text::to_utf16(path));
  const auto st = stdfs::symlink_status(p, ec);
  if (ec || !is_link(p, st)) return {Lookup::Missing, {}};
  const auto target = stdfs::read_symlink(p, ec);
  if (ec) return {Lookup::Failed, {}};
  auto utf8 = platform::text::to_utf8(target.u16string());
  if (!utf8) return {Lookup::Failed, {}};
  return {Lookup::Found, std::move(*utf8)};
}

}  // namespace shell::plugins::fs
