#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/credentials/secret_bytes.hpp"

namespace platform::credentials {

class CredentialStore;

inline constexpr std::size_t kMaxUserNameBytes = 513;
inline constexpr std::size_t kMaxTargetNameBytes = 32767;
inline constexpr std::size_t kMaxCommentBytes = 256;
inline constexpr std::size_t kMaxTargetAliasBytes = 256;
inline constexpr std::size_t kMaxSecretBlobBytes = 2560;

// Written into every entry, never read back.
inline constexpr std::string_view kEntryComment = "platform::credentials client 1.0";

// One generic credential: the key under a service.
struct Entry {
  std::string service;
  std::string target_name;  // key + "." + service
  std::string user_name;    // the key
  std::string comment;
  std::string target_alias;  // always empty
};

// "Attribute '{}' is longer than platform limit of {} chars"
std::string limit_text(std::string_view attribute, std::size_t limit);

inline constexpr const char* kNulInKeyText = "Attribute 'user' must not contain the character U+0000";

// Checks the entry's fields against the store's limits, the user name first; a user name holding U+0000 is
// refused with kNulInKeyText.
Result<void> check_limits(const Entry& entry);

// The entry for `key` under `service`, its limits checked. The key is taken exactly as given.
Result<Entry> make_entry(std::string_view service, std::string_view key);

// `value` as UTF-16 little-endian without a terminator, refused when the blob would pass 2,560 bytes.
Result<SecretBytes> encode_secret(std::string_view value);

// The text of a blob as written by encode_secret(); "Data is not UTF-8 encoded" for an odd length or an unpaired
// surrogate.
Result<std::string> decode_secret(std::span<const std::uint8_t> blob);

// The three operations on an entry, with the store's faults turned into their error texts.
Result<void> set_password(CredentialStore& store, const Entry& entry, std::string_view value);
// Nothing when there is no entry.
Result<std::optional<std::string>> get_password(CredentialStore& store, const Entry& entry);
// Succeeds also when there was no entry.
Result<void> delete_credential(CredentialStore& store, const Entry& entry);

}  // namespace platform::credentials
