#pragma once
// Shortcut texts: modifiers and one key joined by "+", such as "CommandOrControl+Alt+D". Names are read without
// regard to letter case. Standard library only, so that the fuzz build compiles it on its own.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace shell::plugins {

struct Accelerator {
  std::uint8_t modifiers = 0;  // shell::KeyModifier bits: Shift 1, Control 2, Alt 4, Super 8
  std::string key;             // canonical name: "A", "7", "F12", "Space", "NumpadAdd", …

  bool operator==(const Accelerator&) const = default;
};

// Modifiers: CommandOrControl, CmdOrCtrl, Control, Ctrl (Control on this desktop), Alt, Option, Shift, Super,
// Meta, Command, Cmd. Keys: A–Z (also KeyA…), 0–9 (also Digit0…), F1–F24 and the named keys of the table in the
// source. Spaces around a part are ignored. The error says what is wrong.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// The canonical text: modifiers in the order Ctrl, Alt, Shift, Super, then the key ("Ctrl+Alt+D").
std::string accelerator_text(const Accelerator& accelerator);

}  // namespace shell::plugins
