/*
 * Parses one option-object argument once, then answers typed lookups of its members. read keeps
 * the raw JSON text on the heap because the scanned members point into it. It accepts an absent
 * argument, null or an object. flag, number and text all look the member up through find, and
 * every type mismatch is worded by type_error.
 */
#include "shell/core/option_args.hpp"

#include <fmt/format.h>

#include <charconv>

namespace shell {

namespace js = platform::json::scan;

Result<OptionArgs> OptionArgs::read(std::string_view command, ArgReader& args, std::string_view key) {
  OptionArgs out;
  out.command_ = command;
  out.key_ = key;
  auto raw = args.raw(key);
  if (!raw) return fail(raw.error());
  // With no argument at all the member list stays empty, so every lookup gives its default.
  if (!*raw) return out;
  out.text_ = std::make_unique<std::string>(std::move(**raw));
  auto value = js::parse_value(*out.text_);
  if (!value) return fail(invalid_args(key, command, value.error()));
  if (value->type == js::Type::Null) return out;
  // The empty member name makes type_error leave out the "`member`: " part, so the message names
  // the whole argument.
  if (value->type != js::Type::Object) return fail(out.type_error("", *value, "a map"));
  auto members = js::members(*value);
  if (!members) return fail(invalid_args(key, command, members.error()));
  out.members_ = std::move(*members);
  return out;
}

Result<std::optional<bool>> OptionArgs::flag(std::string_view member) const {
  const auto* v = find(member);
  if (!v) return std::optional<bool>();
  if (v->type != js::Type::Boolean) return fail(type_error(member, *v, "a boolean"));
  return std::optional<bool>(v->text == "true");
}

Result<std::optional<std::uint64_t>> OptionArgs::number(std::string_view member, std::uint64_t max) const {
  const auto* v = find(member);
  if (!v) return std::optional<std::uint64_t>();
  std::uint64_t n = 0;
  if (v->type == js::Type::Number) {
    const auto* first = v->text.data();
    const auto* last = first + v->text.size();
    auto [ptr, ec] = std::from_chars(first, last, n);
    // from_chars must consume the whole number text. So "1.5", "-1" and "1e3" fall through to the
    // type error, as does a value above max or one too big for 64 bits.
    if (ec == std::errc() && ptr == last && n <= max) return std::optional<std::uint64_t>(n);
  }
  return fail(type_error(member, *v, "an unsigned integer up to " + std::to_string(max)));
}

Result<std::optional<std::string>> OptionArgs::text(std::string_view member) const {
  const auto* v = find(member);
  if (!v) return std::optional<std::string>();
  if (v->type != js::Type::String) return fail(type_error(member, *v, "a string"));
  auto decoded = js::decode_string(*v);
  if (!decoded) return fail(invalid_args(key_, command_, decoded.error()));
  return std::optional<std::string>(std::move(*decoded));
}

const js::Value* OptionArgs::find(std::string_view member) const {
  for (const auto& m : members_)
    if (m.key == member) return m.value.type == js::Type::Null ? nullptr : &m.value;
  return nullptr;
}

std::string OptionArgs::type_error(std::string_view member, const js::Value& value, std::string_view expected) const {
  const std::string where = member.empty() ? std::string() : fmt::format("`{}`: ", member);
  return invalid_args(key_, command_,
                      fmt::format("{}invalid type: {}, expected {}", where, js::describe(value), expected));
}

}  // namespace shell
