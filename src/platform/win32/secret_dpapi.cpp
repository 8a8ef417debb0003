// User-bound protection on Windows: the system's data protection (DPAPI) for the current
// user account. The blob is the system's own output and nothing else, so session files of
// earlier launchers still open; it carries its own integrity check, and the system keeps the
// key, so keyFolder is not used.
#include "platform/secret.h"
#include "platform/win32/user_only_acl.h"

#include <windows.h>
#include <aclapi.h>
#include <dpapi.h>

namespace zor::platform {

namespace {

constexpr const wchar_t* kDescription = L"Zorvane KL";

// DPAPI counts in 32 bits; pbData must point somewhere even for no bytes.
DATA_BLOB blobOf(std::string_view bytes) {
    static BYTE none = 0;
    DATA_BLOB blob{};
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = bytes.empty() ? &none : reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

}  // namespace

std::string protectForUser(std::string_view bytes, const std::filesystem::path&) {
    if (bytes.size() > (1u << 30)) return {};
    DATA_BLOB in = blobOf(bytes);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, kDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out))
        return {};
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return blob;
}

bool unprotectForUser(std::string_view blob, std::string& out, const std::filesystem::path&) {
    if (blob.empty() || blob.size() > (1u << 30)) return false;
    DATA_BLOB in = blobOf(blob);
    DATA_BLOB plain{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &plain))
        return false;
    out.assign(reinterpret_cast<const char*>(plain.pbData), plain.cbData);
    SecureZeroMemory(plain.pbData, plain.cbData);
    LocalFree(plain.pbData);
    return true;
}

bool createOwnerOnlyFile(const std::filesystem::path& path) {
    UserOnlySecurity security(UserOnlySecurity::For::File);
    if (!security.ok()) return false;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, 0, security.attributes(),
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // A file that was there keeps its old list under CREATE_ALWAYS: set it again.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    const bool ok =
        !existed || SetSecurityInfo(file, SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, security.dacl(), nullptr) == ERROR_SUCCESS;
    return CloseHandle(file) && ok;
}

void wipeMemory(void* data, std::size_t size) {
    if (data && size > 0) SecureZeroMemory(data, size);
}

}  // namespace zor::platform
