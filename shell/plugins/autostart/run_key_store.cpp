// The Windows store: the program's value under the current user's Run key and its StartupApproved value.
// Built only for Windows.
#ifdef _WIN32

#include <windows.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/plugins/autostart/autostart_store.hpp"
#include "shell/plugins/autostart/run_key.hpp"

namespace shell::plugins {
namespace {

// Converts UTF-8 to UTF-16 in two passes: the first call only measures, and the second fills a
// string of exactly that length with no terminator stored.
std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// The system's message for `code`, then " (os error <code>)".
std::string os_error(LSTATUS code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the text itself, which is why the
  // address of text is passed and LocalFree releases it afterwards.
  char* text = nullptr;
  const DWORD n =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n ? std::string(text, n) : std::string("Unknown error");
  if (text) LocalFree(text);
  // System messages end in a line break; trimming it keeps the " (os error N)" suffix on the same
  // line.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message + " (os error " + std::to_string(code) + ")";
}

// Closes an opened registry key on every return path; a handle that was never opened stays null
// and is skipped.
struct Key {
  HKEY handle = nullptr;
  ~Key() {
    if (handle) RegCloseKey(handle);
  }
};

// Converts the value name and the command line once at construction; every operation reopens the
// keys under HKEY_CURRENT_USER.
class RunKeyStore final : public AutostartStore {
 public:
  RunKeyStore(std::string name, std::string program, std::vector<std::string> args)
      : name_(wide(name)), value_(wide(run_key::run_value(program, args))) {}

  Result<void> enable() override {
    Key run;
    if (auto rc = RegOpenKeyExW(HKEY_CURRENT_USER, wide(run_key::kRunKey).c_str(), 0, KEY_SET_VALUE, &run.handle);
        rc != ERROR_SUCCESS)
      return fail(os_error(rc));
    // REG_SZ data is counted in bytes and includes the terminating null: a 10-character value
    // takes (10 + 1) * 2 = 22 bytes.
    const auto bytes = static_cast<DWORD>((value_.size() + 1) * sizeof(wchar_t));
    if (auto rc =
            RegSetValueExW(run.handle, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value_.c_str()), bytes);
        rc != ERROR_SUCCESS)
      return fail(os_error(rc));
    // The approval is written only when its key can be opened.
    Key approved;
    // A failure to open the approval key or to write it is ignored and enable still succeeds;
    // is_enabled reads a missing approval as enabled.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(run_key::kApprovedKey).c_str(), 0, KEY_SET_VALUE, &approved.handle) ==
        ERROR_SUCCESS) {
      const auto value = run_key::approved_value();
      RegSetValueExW(approved.handle, name_.c_str(), 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size()));
    }
    return {};
  }

  Result<void> disable() override {
    Key run;
    if (auto rc = RegOpenKeyExW(HKEY_CURRENT_USER, wide(run_key::kRunKey).c_str(), 0, KEY_SET_VALUE, &run.handle);
        rc != ERROR_SUCCESS)
      return fail(os_error(rc));
    // Deleting a value that does not exist returns an error here, so a second disable fails.
    if (auto rc = RegDeleteValueW(run.handle, name_.c_str()); rc != ERROR_SUCCESS) return fail(os_error(rc));
    return {};
  }

  Result<bool> is_enabled() override {
    Key run;
    if (auto rc = RegOpenKeyExW(HKEY_CURRENT_USER, wide(run_key::kRunKey).c_str(), 0, KEY_QUERY_VALUE, &run.handle);
        rc != ERROR_SUCCESS)
      return fail(os_error(rc));
    DWORD type = 0;
    run_key::RunValue run_value = run_key::RunValue::Missing;
    // Only the type is queried. REG_EXPAND_SZ counts as text just as REG_SZ does, and any failure,
    // such as a missing value, leaves Missing.
    if (RegQueryValueExW(run.handle, name_.c_str(), nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS)
      run_value = type == REG_SZ || type == REG_EXPAND_SZ ? run_key::RunValue::Text : run_key::RunValue::OtherType;
    std::optional<std::vector<std::uint8_t>> approval;
    Key approved;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(run_key::kApprovedKey).c_str(), 0, KEY_QUERY_VALUE, &approved.handle) ==
        ERROR_SUCCESS) {
      DWORD size = 0;
      // The first query only learns the size; the second fills the buffer and may report a smaller
      // size, which the resize keeps.
      if (RegQueryValueExW(approved.handle, name_.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        approval.emplace(size);
        if (RegQueryValueExW(approved.handle, name_.c_str(), nullptr, nullptr, approval->data(), &size) !=
            ERROR_SUCCESS)
          approval.reset();
        else approval->resize(size);
      }
    }
    // A failed read leaves bytes empty, and run_key::is_enabled treats that the same as having no
    // approval value.
    std::optional<std::span<const std::uint8_t>> bytes;
    if (approval) bytes = std::span<const std::uint8_t>(*approval);
    return run_key::is_enabled(run_value, bytes);
  }

 private:
  std::wstring name_;
  std::wstring value_;
};

}  // namespace

// Gets this executable's path from GetModuleFileNameW with a null module handle, converts it to
// UTF-8 in two passes, and passes it to run_value.
std::unique_ptr<AutostartStore> run_key_store(std::string name, std::vector<std::string> args) {
  std::wstring path(32768, L'\0');
  // The string is cut to the character count the call returns, which excludes the terminator.
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  std::string program(static_cast<std::size_t>(WideCharToMultiByte(
                          CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr)),
                      '\0');
  WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), program.data(),
                      static_cast<int>(program.size()), nullptr, nullptr);
  return std::make_unique<RunKeyStore>(std::move(name), std::move(program), std::move(args));
}

}  // namespace shell::plugins

#endif
