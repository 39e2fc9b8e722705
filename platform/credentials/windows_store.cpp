// The Windows store: one generic credential of the Credential Manager per entry.
#ifdef _WIN32

// windows.h first: wincred.h needs its types.
#include <windows.h>

#include <wincred.h>

#include "platform/credentials/store.hpp"
#include "platform/text/utf16.hpp"

namespace platform::credentials {
namespace {

// Converts through UTF-16 and copies each unit into a wchar_t, the 16-bit character type that the
// Windows API takes.
std::wstring wide(std::string_view utf8) {
  std::u16string units = text::to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

// Must run right after the failing Cred call, because GetLastError returns the calling thread's
// last error code and later calls can change it.
StoreError last_error() { return StoreError::from_windows(static_cast<std::uint32_t>(GetLastError())); }

class CredentialManagerStore final : public CredentialStore {
 public:
  StoreResult<void> write(const Entry& entry, std::span<const std::uint8_t> blob) override {
    std::wstring target = wide(entry.target_name);
    std::wstring user = wide(entry.user_name);
    std::wstring comment = wide(entry.comment);
    std::wstring alias = wide(entry.target_alias);
    // Zero-initialised, so that the fields not set here, such as Flags and the attribute list,
    // stay empty.
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.Comment = comment.data();
    // An empty alias is passed as null rather than as an empty string.
    credential.TargetAlias = alias.empty() ? nullptr : alias.data();
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    // The const_cast is needed because the structure's blob field is a non-const pointer.
    credential.CredentialBlob = const_cast<LPBYTE>(blob.data());
    if (!CredWriteW(&credential, 0)) return std::unexpected(last_error());
    return {};
  }

  StoreResult<SecretBytes> read(const Entry& entry) override {
    std::wstring target = wide(entry.target_name);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) return std::unexpected(last_error());
    // The blob is copied into SecretBytes, and the system's buffer is zeroed before CredFree
    // releases it, so that no plain copy of the secret is left in freed memory.
    SecretBytes blob(std::span<const std::uint8_t>(credential->CredentialBlob, credential->CredentialBlobSize));
    wipe(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return blob;
  }

  StoreResult<void> remove(const Entry& entry) override {
    std::wstring target = wide(entry.target_name);
    // A missing credential fails with ERROR_NOT_FOUND, which from_windows maps to not_found.
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return std::unexpected(last_error());
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_store() { return std::make_unique<CredentialManagerStore>(); }

}  // namespace platform::credentials

#endif
