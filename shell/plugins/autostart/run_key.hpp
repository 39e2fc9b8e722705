#pragma once
// The per-user start-up entry of Windows, as pure logic: the program's value under
// HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run and its approval value of the same name under
// HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run. The registry calls themselves
// belong in a Windows store beside the XDG one.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell::plugins::run_key {

inline constexpr std::string_view kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kApprovedKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The Run value's text: the program's path in quotation marks, then each argument after a space, quoted as the
// Windows command line reads it back.
std::string run_value(std::string_view program, const std::vector<std::string>& args);

// What enable writes as approval: the byte 2, then eleven zero bytes.
std::array<std::uint8_t, 12> approved_value();

// What the Run key holds under the program's name.
enum class RunValue { Missing, Text, OtherType };

// Enabled when the Run value exists as text and its approval value is missing, shorter than 8 bytes or ends in 8
// zero bytes.
bool is_enabled(RunValue run, std::optional<std::span<const std::uint8_t>> approval);

}  // namespace shell::plugins::run_key

namespace shell::plugins {
class AutostartStore;
// The registry store on Windows (run_key_store.cpp) for this executable; its values are named after the product.
std::unique_ptr<AutostartStore> run_key_store(std::string name, std::vector<std::string> args);
}  // namespace shell::plugins
