#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "platform/credentials/entry.hpp"
#include "platform/credentials/secret_bytes.hpp"

namespace platform::credentials {

inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInvalidFlags = 1004;
inline constexpr std::uint32_t kErrorNotFound = 1168;
inline constexpr std::uint32_t kErrorNoSuchLogonSession = 1312;
inline constexpr std::uint32_t kErrorBadUsername = 2202;

// "Windows ERROR_INVALID_PARAMETER" for the codes with a name of their own, "Windows error code {}" otherwise.
std::string windows_error_text(std::uint32_t code);

enum class StoreFault : std::uint8_t {
  not_found,  // no entry under the target name
  no_access,  // the store is locked or cannot be reached
  failure,    // anything else
};

struct StoreError {
  StoreFault fault;
  // What the store reported: a Windows error code, or the store's own text.
  std::variant<std::uint32_t, std::string> cause;

  // ERROR_NOT_FOUND is no entry, ERROR_NO_SUCH_LOGON_SESSION no access, every other code a failure.
  static StoreError from_windows(std::uint32_t code);
  // `cause` as text: windows_error_text() for a code, the text itself otherwise.
  std::string cause_text() const;
};

// The error text of a failed store call: "Couldn't access platform secure storage: {}",
// "Platform secure storage failure: {}", or "No matching entry found in secure storage".
std::string store_error_text(const StoreError& error);

template <class T>
using StoreResult = std::expected<T, StoreError>;

// The operating system's credential store, one entry per target name. Calls block; callers run them off the
// main thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Creates the entry, or replaces the whole entry stored under the same target name.
  virtual StoreResult<void> write(const Entry& entry, std::span<const std::uint8_t> blob) = 0;
  // The blob stored under the entry's target name (and service).
  virtual StoreResult<SecretBytes> read(const Entry& entry) = 0;
  // Removes what is stored under the entry's target name (and service).
  virtual StoreResult<void> remove(const Entry& entry) = 0;
};

// The system's store: the Secret Service on Linux, the Credential Manager on Windows.
std::unique_ptr<CredentialStore> make_system_store();

}  // namespace platform::credentials
