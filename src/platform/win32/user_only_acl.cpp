/*
 * Builds a protected security descriptor whose access list has one full-access entry for the
 * process's user, and offers it as SECURITY_ATTRIBUTES for creating files and folders. The
 * constructor reads the user's SID from the token, builds the list, points the descriptor at the
 * list and the attributes at the descriptor. acl_ is stored only after every step passed, so ok()
 * is the success flag and the destructor frees only a stored list.
 */
#include "platform/win32/user_only_acl.h"

#include <aclapi.h>

#include <vector>

namespace zor::platform {

namespace {

// The SID of the user the process runs as (not the token's owner, which is the
// Administrators group in an elevated process).
std::vector<unsigned char> currentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // This first call only reports the needed size, so its result is ignored; a size of 0 is
    // caught below.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    const bool ok = size > 0 && GetTokenInformation(token, TokenUser, info.data(), size, &size);
    CloseHandle(token);
    if (!ok) return {};
    // The SID points into info, so it is copied out into a vector of its own length.
    PSID sid = reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid;
    const DWORD length = GetLengthSid(sid);
    std::vector<unsigned char> copy(length);
    if (!CopySid(length, copy.data(), sid)) return {};
    return copy;
}

}  // namespace

UserOnlySecurity::UserOnlySecurity(For what) {
    std::vector<unsigned char> sid = currentUserSid();
    if (sid.empty()) return;
    EXPLICIT_ACCESS_W access{};
    access.grfAccessPermissions = FILE_ALL_ACCESS;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance =
        what == For::Folder ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) return;
    // Protected: the parent's inheritable entries stay out.
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        LocalFree(acl);
        return;
    }
    acl_ = acl;
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
}

UserOnlySecurity::~UserOnlySecurity() {
    if (acl_) LocalFree(acl_);
}

}  // namespace zor::platform
