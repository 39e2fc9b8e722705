/*
 * Reads typed arguments out of a call's Body for command handlers. The JSON text is parsed on the
 * first read, by scanned(), into an Impl holding the top-level object's members. Every accessor
 * then goes through find(), which fails for a bytes body or a missing key, and checks the value's
 * JSON type before converting it. The optional readers treat an absent key as no value only in a
 * JSON body. Byte arrays come either from raw buffers that arrived beside the text, each moved out
 * once and marked in Impl::taken, or from a JSON array of numbers.
 */
#include "shell/core/args.hpp"

#include <fmt/format.h>

#include "platform/json/scan.hpp"
#include "shell/bridge/byte_refs.hpp"

#include <charconv>

namespace shell {

namespace js = platform::json::scan;

// E.g. ("id", "remove_listener", "missing") gives "invalid args `id` for command
// `remove_listener`: missing".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

struct ArgReader::Impl {
  bool is_object = false;
  std::vector<js::Member> members;
  // Indexed like body_.buffers and grown only when a raw array is first read.
  std::vector<bool> taken;  // raw byte arrays already moved out
};

ArgReader::ArgReader(std::string_view command, Body& body) : command_(command), body_(body) {}
ArgReader::~ArgReader() = default;

namespace {

// The first member with the key wins; a body that was not a JSON object has no members, so every
// key reads as missing.
Result<const js::Value*> find(std::string_view command, const Body& body, ArgReader::Impl& impl, std::string_view key) {
  if (body.is_bytes)
    return fail(invalid_args(
        key, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
  if (impl.is_object)
    for (const auto& m : impl.members)
      if (m.key == key) return &m.value;
  return fail(invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
}

std::string type_error(std::string_view command, std::string_view key, const js::Value& v, std::string_view expected) {
  return invalid_args(key, command, fmt::format("invalid type: {}, expected {}", js::describe(v), expected));
}

}  // namespace
}  // namespace shell

namespace shell {

ArgReader::Impl& ArgReader::scanned() {
  // The body is scanned once, on the first argument read.
  if (!impl_) {
    impl_ = std::make_unique<Impl>();
    // A parse failure or a non-object is not reported here: is_object stays false and each later
    // read fails as a missing key.
    if (!body_.is_bytes) {
      auto value = js::parse_value(body_.json);
      if (value && value->type == js::Type::Object) {
        if (auto members = js::members(*value)) {
          impl_->is_object = true;
          impl_->members = std::move(*members);
        }
      }
    }
  }
  return *impl_;
}

Result<std::string> ArgReader::text(std::string_view key) {
  auto v = find(command_, body_, scanned(), key);
  if (!v) return fail(v.error());
  if ((*v)->type != js::Type::String) return fail(type_error(command_, key, **v, "a string"));
  auto decoded = js::decode_string(**v);
  if (!decoded) return fail(invalid_args(key, command_, decoded.error()));
  return decoded;
}

Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) {
  auto v = find(command_, body_, scanned(), key);
  // Only a missing key in a JSON body becomes nullopt; for a bytes body the error is passed on.
  if (!v) return body_.is_bytes ? Result<std::optional<std::string>>(fail(v.error())) : std::optional<std::string>();
  if ((*v)->type == js::Type::Null) return std::optional<std::string>();
  // text() looks the key up again and rejects any non-string, e.g. 5 gives "invalid type: …,
  // expected a string".
  auto t = text(key);
  if (!t) return fail(t.error());
  return std::optional<std::string>(std::move(*t));
}

Result<bool> ArgReader::boolean(std::string_view key) {
  auto v = find(command_, body_, scanned(), key);
  if (!v) return fail(v.error());
  if ((*v)->type != js::Type::Boolean) return fail(type_error(command_, key, **v, "a boolean"));
  // A boolean's text is exactly "true" or "false".
  return (*v)->text == "true";
}

Result<std::uint64_t> ArgReader::unsigned_integer(std::string_view key) {
  auto v = find(command_, body_, scanned(), key);
  if (!v) return fail(v.error());
  const auto& value = **v;
  std::uint64_t out = 0;
  if (value.type == js::Type::Number) {
    const auto* first = value.text.data();
    const auto* last = first + value.text.size();
    // from_chars must use up the whole text: "42" gives 42, while "-1" or "18446744073709551616"
    // fail without '.', 'e' or 'E' and get the "expected u64" integer message; "1.5" and "1e3"
    // fall through to the type error.
    auto [ptr, ec] = std::from_chars(first, last, out);
    if (ec == std::errc() && ptr == last) return out;
    if (value.text.find_first_of(".eE") == std::string_view::npos)
      return fail(invalid_args(key, command_, fmt::format("invalid value: integer `{}`, expected u64", value.text)));
  }
  return fail(type_error(command_, key, value, "u64"));
}

Result<std::vector<std::uint8_t>> ArgReader::bytes(std::string_view key) {
  auto v = find(command_, body_, scanned(), key);
  if (!v) return fail(v.error());
  // A typed array the page sent travels raw beside the text, which holds a reference to it.
  if (auto ref = bridge::reference_index(**v)) {
    if (*ref >= body_.buffers.size())
      return fail(invalid_args(key, command_, fmt::format("byte array {} did not arrive with the call", *ref)));
    // Large arrays are the point of the raw path: moved, never copied.
    auto& taken = scanned().taken;
    if (taken.size() < body_.buffers.size()) taken.resize(body_.buffers.size());
    if (taken[*ref]) return fail(invalid_args(key, command_, fmt::format("byte array {} was already read", *ref)));
    taken[*ref] = true;
    // The buffer is left moved-from, so taken blocks a second read of that index, even under
    // another key.
    return std::move(body_.buffers[*ref]);
  }
  // Otherwise the value must be a JSON array, whose conversion errors become argument errors.
  if ((*v)->type != js::Type::Array) return fail(type_error(command_, key, **v, "a sequence"));
  auto out = js::byte_array(**v);
  if (!out) return fail(invalid_args(key, command_, out.error()));
  return out;
}

Result<std::optional<std::vector<std::uint8_t>>> ArgReader::optional_bytes(std::string_view key) {
  using Out = std::optional<std::vector<std::uint8_t>>;
  auto v = find(command_, body_, scanned(), key);
  if (!v) {
    if (body_.is_bytes) return fail(v.error());
    return Out();
  }
  // Null counts as absent here, unlike optional_value.
  if ((*v)->type == js::Type::Null) return Out();
  auto b = bytes(key);
  if (!b) return fail(b.error());
  return Out(std::move(*b));
}

Result<std::optional<std::string>> ArgReader::raw(std::string_view key) {
  // Null stays a value here, so {"opts":null} gives the text "null"; only an absent key gives
  // nullopt.
  auto v = optional_value(key);
  if (!v) return fail(v.error());
  if (!*v) return std::optional<std::string>();
  return std::optional<std::string>(std::string((*v)->text));
}

Result<js::Value> ArgReader::value(std::string_view key) {
  auto v = find(command_, body_, scanned(), key);
  if (!v) return fail(v.error());
  // Per the header, this value points into the call's body.
  return **v;
}

Result<std::optional<js::Value>> ArgReader::optional_value(std::string_view key) {
  auto v = find(command_, body_, scanned(), key);
  // Absence is nullopt only in a JSON body, as in optional_text; null is kept as a value.
  if (!v) return body_.is_bytes ? Result<std::optional<js::Value>>(fail(v.error())) : std::optional<js::Value>();
  return std::optional<js::Value>(**v);
}

}  // namespace shell
