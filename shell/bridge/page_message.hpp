#pragma once
// Reading one message that a page's bridge posted: the ready handshake, or a call with its id, command and body.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "shell/core/invoke.hpp"

namespace shell::bridge {

struct PageMessage {
  bool ready = false;  // the bridge's first message; nothing else is set
  std::uint64_t id = 0;
  std::string command;
  Body body;
};

struct PageMessageError {
  std::uint64_t id = 0;  // 0 when no caller can be told
  std::string text;
};

// `buffers` are the raw byte arrays that came beside the text; references in it point into them.
std::expected<PageMessage, PageMessageError> parse_page_message(std::string_view message, std::vector<Bytes> buffers);

}  // namespace shell::bridge
