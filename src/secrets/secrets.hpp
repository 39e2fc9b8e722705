#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/credentials/store.hpp"
#include "src/config/identity.hpp"

namespace vorlix_lib {

// Every secret's entry lives under the application identifier.
inline constexpr std::string_view kSecretServiceName = kIdentifier;

// The page's named secrets. Each call goes straight to the store (blocking) and keeps nothing; the value is
// never logged.
platform::Result<void> set_platform_secret(platform::credentials::CredentialStore& store, std::string_view key,
                                           std::string_view value);
// Nothing when no entry exists.
platform::Result<std::optional<std::string>> get_platform_secret(platform::credentials::CredentialStore& store,
                                                                 std::string_view key);
// Succeeds also when no entry existed.
platform::Result<void> delete_platform_secret(platform::credentials::CredentialStore& store, std::string_view key);

// The system's store, made on first use.
platform::credentials::CredentialStore& default_credential_store();

}  // namespace vorlix_lib
