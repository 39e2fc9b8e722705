// Reads the executable's own resources back: the version record carries the project's version, and the icon and
// manifest are there. Exits 0 when all hold; prints what does not.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "FAIL: %s\n", what);
  ++failures;
}

// Widens each byte as-is, which holds only for ASCII text such as a version string.
std::wstring widen(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

}  // namespace

int main() {
  wchar_t self[MAX_PATH];
  expect(GetModuleFileNameW(nullptr, self, MAX_PATH) != 0, "own path");
  DWORD ignored = 0;
  // A size of 0 means no version resource, so the queries below run only when one exists.
  const DWORD size = GetFileVersionInfoSizeW(self, &ignored);
  expect(size != 0, "a version record");
  std::vector<char> info(size);
  if (size != 0 && GetFileVersionInfoW(self, 0, size, info.data())) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root path "\\" returns the fixed binary version block.
    expect(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed, "fixed info");
    wchar_t* text = nullptr;
    // Block 000004b0 is the string table for neutral language in Unicode code page 1200, and both
    // strings must match the version compiled in.
    expect(VerQueryValueW(info.data(), L"\\StringFileInfo\\000004b0\\ProductVersion", reinterpret_cast<void**>(&text),
                          &length) &&
               text && widen(VORLIX_VERSION) == text,
           "ProductVersion is the project's version");
    expect(VerQueryValueW(info.data(), L"\\StringFileInfo\\000004b0\\FileVersion", reinterpret_cast<void**>(&text),
                          &length) &&
               text && widen(VORLIX_VERSION) == text,
           "FileVersion is the project's version");
  }
  // Type 24 is RT_MANIFEST and ID 1 is the manifest Windows applies to an executable.
  expect(FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) != nullptr, "the manifest");
  // Type 14 is RT_GROUP_ICON.
  expect(FindResourceW(nullptr, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14)) != nullptr, "the icon group");
  // Every failed check was printed and counted, so any one makes the exit status 1.
  return failures == 0 ? 0 : 1;
}
