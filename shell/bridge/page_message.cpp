/*
 * Turns one text that a page's bridge posted, together with the raw byte buffers that came with
 * it, into either the ready handshake or a numbered call whose body is raw bytes or JSON arguments
 * plus buffers. Every error carries the caller's id when one can be read, so that call can still
 * be rejected; id 0 means nobody can be told.
 */
#include "shell/bridge/page_message.hpp"

#include <fmt/format.h>

#include <charconv>

#include "platform/json/scan.hpp"
#include "shell/bridge/byte_refs.hpp"
#include "shell/bridge/protocol.hpp"

namespace shell::bridge {

std::expected<PageMessage, PageMessageError> parse_page_message(std::string_view message, std::vector<Bytes> buffers) {
  using Error = std::unexpected<PageMessageError>;
  auto envelope = platform::json::scan::parse_value(message);
  std::uint64_t id = 0;
  if (!envelope || envelope->type != platform::json::scan::Type::Object) {
    // Recover the id of a broken message so that its caller still gets an answer.
    std::string_view m = message;
    // Only a text that begins exactly with {"id": gives up an id. For example, {"id":42,"cmd"
    // yields 42 because from_chars stops at the comma; otherwise id stays 0.
    if (m.starts_with("{\"id\":")) {
      m.remove_prefix(6);
      std::from_chars(m.data(), m.data() + m.size(), id);
    }
    return Error(
        {id, fmt::format("invalid IPC message: {}", envelope ? std::string("not a JSON object") : envelope.error())});
  }
  auto members = platform::json::scan::members(*envelope);
  const platform::json::scan::Value* cmd = nullptr;
  const platform::json::scan::Value* args = nullptr;
  const platform::json::scan::Value* bytes = nullptr;
  // When a key repeats, its last member wins. The pointers stay valid while `members` lives, which
  // is this whole function.
  for (const auto& m : *members) {
    if (m.key == "id" && m.value.type == platform::json::scan::Type::Number) {
      auto t = m.value.text;
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), id);
      // An id that is not a whole unsigned integer counts as absent: "1.5" parses as 1 but leaves
      // text over, and "-3" fails.
      if (ec != std::errc() || ptr != t.data() + t.size()) id = 0;
    } else if (m.key == "cmd") {
      cmd = &m.value;
    } else if (m.key == "args") {
      args = &m.value;
    } else if (m.key == "bytes") {
      bytes = &m.value;
    }
  }
  if (!cmd || cmd->type != platform::json::scan::Type::String)
    return Error({id, "invalid IPC message: no command named"});
  auto name = platform::json::scan::decode_string(*cmd);
  if (!name || name->empty()) return Error({id, "invalid IPC message: no command named"});
  PageMessage out;
  // The handshake is checked before the id, so it needs none.
  if (*name == kReadyCommand) {
    out.ready = true;
    return out;
  }
  // 0 is reserved for "no caller", so a call needs a nonzero id.
  if (id == 0) return Error({0, fmt::format("invalid IPC message: call {} without an id", *name)});
  out.id = id;
  out.command = std::move(*name);
  // "bytes" takes precedence over "args": the body is either the buffer a reference names, moved
  // out, or an inline array of numbers.
  if (bytes) {
    out.body.is_bytes = true;
    if (auto ref = reference_index(*bytes)) {
      if (*ref >= buffers.size())
        return Error({id, fmt::format("invalid IPC message: bytes payload: byte array {} is missing", *ref)});
      out.body.bytes = std::move(buffers[*ref]);
    } else {
      auto data = bytes->type == platform::json::scan::Type::Array
                      ? platform::json::scan::byte_array(*bytes)
                      : Result<std::vector<std::uint8_t>>(fail("not an array"));
      if (!data) return Error({id, fmt::format("invalid IPC message: bytes payload: {}", data.error())});
      out.body.bytes = std::move(*data);
    }
  } else {
    // The args text is kept verbatim and is empty when absent; the buffers go along so that
    // references inside it can be resolved later.
    if (args) out.body.json.assign(args->text);
    out.body.buffers = std::move(buffers);
  }
  return out;
}

}  // namespace shell::bridge
