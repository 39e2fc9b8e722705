/*
 * Builds credential entries from a service and a key, checks their fields against the store's
 * limits, and converts secrets between UTF-8 text and the UTF-16 little-endian blob the store
 * holds. set_password, get_password and delete_credential wrap a CredentialStore: they encode
 * before a write, decode after a read, and turn each StoreError into text through
 * store_error_text. A missing entry is not an error for reading or deleting; it becomes an empty
 * optional or a success.
 */
#include "platform/credentials/entry.hpp"

#include <fmt/format.h>

#include "platform/credentials/store.hpp"
#include "platform/text/utf16.hpp"

namespace platform::credentials {

std::string limit_text(std::string_view attribute, std::size_t limit) {
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}

// The checks run in a fixed order and the first failure wins, so a user name that is both too long
// and holds U+0000 reports its length. Every limit is compared against the byte count of the UTF-8
// text.
Result<void> check_limits(const Entry& entry) {
  if (entry.user_name.size() > kMaxUserNameBytes) return fail(limit_text("user", kMaxUserNameBytes));
  // Both stores end their texts at U+0000, so "a\0b" and "a" would name one entry.
  if (entry.user_name.find('\0') != std::string::npos) return fail(kNulInKeyText);
  if (entry.target_name.empty()) return fail("Attribute 'target' is empty");
  if (entry.target_name.size() > kMaxTargetNameBytes) return fail(limit_text("target", kMaxTargetNameBytes));
  if (entry.target_alias.size() > kMaxTargetAliasBytes) return fail(limit_text("target alias", kMaxTargetAliasBytes));
  if (entry.comment.size() > kMaxCommentBytes) return fail(limit_text("comment", kMaxCommentBytes));
  return {};
}

Result<Entry> make_entry(std::string_view service, std::string_view key) {
  // target_name joins the key and the service with a dot, so key "alice" under service "mail"
  // gives "alice.mail".
  Entry entry{
      .service = std::string(service),
      .target_name = fmt::format("{}.{}", key, service),
      .user_name = std::string(key),
      .comment = std::string(kEntryComment),
      .target_alias = {},
  };
  if (auto checked = check_limits(entry); !checked) return fail(std::move(checked.error()));
  return entry;
}

Result<SecretBytes> encode_secret(std::string_view value) {
  // The limit is checked in UTF-16 units before anything is allocated: 1,280 units fill the
  // 2,560-byte limit, and 1,281 are refused.
  std::size_t units = text::utf16_length(value);
  if (units > kMaxSecretBlobBytes / 2) return fail(limit_text("password encoded as UTF-16", kMaxSecretBlobBytes));
  SecretBytes blob(units * 2);
  std::uint8_t* out = blob.data();
  // put writes each unit low byte first, the little-endian order that decode_secret reads back.
  auto put = [&](char32_t unit) {
    *out++ = static_cast<std::uint8_t>(unit & 0xFF);
    *out++ = static_cast<std::uint8_t>(unit >> 8);
  };
  for (std::size_t pos = 0; pos < value.size();) {
    char32_t cp = text::next_code_point(value, pos);
    // Code points above U+FFFF become a surrogate pair; for U+1F600, subtracting 0x10000 leaves
    // 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return blob;
}

Result<std::string> decode_secret(std::span<const std::uint8_t> blob) {
  if (blob.size() % 2 != 0) return fail("Data is not UTF-8 encoded");
  std::u16string units(blob.size() / 2, u'\0');
  // Each pair of bytes is rebuilt low byte first, mirroring put in encode_secret.
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(blob[2 * i] | (blob[2 * i + 1] << 8));
  auto text = text::to_utf8(units);
  // The UTF-16 copy is zeroed whether or not the conversion succeeded.
  wipe(units.data(), units.size() * sizeof(char16_t));
  if (!text) return fail("Data is not UTF-8 encoded");
  return std::move(*text);
}

Result<void> set_password(CredentialStore& store, const Entry& entry, std::string_view value) {
  auto blob = encode_secret(value);
  if (!blob) return fail(std::move(blob.error()));
  if (auto written = store.write(entry, blob->view()); !written) return fail(store_error_text(written.error()));
  return {};
}

Result<std::optional<std::string>> get_password(CredentialStore& store, const Entry& entry) {
  auto blob = store.read(entry);
  if (!blob) {
    // not_found is the only store fault that turns into a success, here an empty optional.
    if (blob.error().fault == StoreFault::not_found) return std::optional<std::string>();
    return fail(store_error_text(blob.error()));
  }
  auto text = decode_secret(blob->view());
  if (!text) return fail(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<void> delete_credential(CredentialStore& store, const Entry& entry) {
  auto removed = store.remove(entry);
  // Removing an entry that does not exist counts as success, so deleting twice is not an error.
  if (!removed && removed.error().fault != StoreFault::not_found) return fail(store_error_text(removed.error()));
  return {};
}

}  // namespace platform::credentials
