/*
 * Each of the three secret calls builds a credential entry from the application's service name and
 * the key, and passes the entry's error on unchanged when that fails. Otherwise it hands the entry
 * to the matching store call, whose result it returns as is.
 */
#include "src/secrets/secrets.hpp"

namespace vorlix_lib {

namespace credentials = platform::credentials;

platform::Result<void> set_platform_secret(credentials::CredentialStore& store, std::string_view key,
                                           std::string_view value) {
  auto entry = credentials::make_entry(kSecretServiceName, key);
  if (!entry) return platform::fail(std::move(entry.error()));
  return credentials::set_password(store, *entry, value);
}

platform::Result<std::optional<std::string>> get_platform_secret(credentials::CredentialStore& store,
                                                                 std::string_view key) {
  auto entry = credentials::make_entry(kSecretServiceName, key);
  if (!entry) return platform::fail(std::move(entry.error()));
  return credentials::get_password(store, *entry);
}

platform::Result<void> delete_platform_secret(credentials::CredentialStore& store, std::string_view key) {
  auto entry = credentials::make_entry(kSecretServiceName, key);
  if (!entry) return platform::fail(std::move(entry.error()));
  return credentials::delete_credential(store, *entry);
}

credentials::CredentialStore& default_credential_store() {
  // Function-local static: the system store is made once, on the first call, with initialisation
  // that C++ runs only once even across threads, and it is kept until the program ends.
  static const auto store = credentials::make_system_store();
  return *store;
}

}  // namespace vorlix_lib
