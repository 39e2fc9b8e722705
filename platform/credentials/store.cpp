/*
 * Turns store failures into the error texts that callers show. A Windows code maps to a fault kind
 * and to readable cause text, and store_error_text puts that cause after a prefix chosen by the
 * fault.
 */
#include "platform/credentials/store.hpp"

#include <fmt/format.h>

namespace platform::credentials {

std::string windows_error_text(std::uint32_t code) {
  switch (code) {
    case kErrorNoSuchLogonSession: return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case kErrorInvalidParameter: return "Windows ERROR_INVALID_PARAMETER";
    case kErrorInvalidFlags: return "Windows ERROR_INVALID_FLAGS";
    case kErrorBadUsername: return "Windows ERROR_BAD_USERNAME";
    default: return fmt::format("Windows error code {}", code);
  }
}

StoreError StoreError::from_windows(std::uint32_t code) {
  switch (code) {
    // Only these two codes get a fault kind of their own; every other code is a failure, including
    // those that windows_error_text names.
    case kErrorNotFound: return {StoreFault::not_found, code};
    case kErrorNoSuchLogonSession: return {StoreFault::no_access, code};
    default: return {StoreFault::failure, code};
  }
}

std::string StoreError::cause_text() const {
  if (const auto* code = std::get_if<std::uint32_t>(&cause)) return windows_error_text(*code);
  return std::get<std::string>(cause);
}

std::string store_error_text(const StoreError& error) {
  switch (error.fault) {
    case StoreFault::not_found: return "No matching entry found in secure storage";
    case StoreFault::no_access: return fmt::format("Couldn't access platform secure storage: {}", error.cause_text());
    // failure breaks out of the switch so that it shares the final return.
    case StoreFault::failure: break;
  }
  return fmt::format("Platform secure storage failure: {}", error.cause_text());
}

}  // namespace platform::credentials
