// A security descriptor that lets the current user alone in, for the user's private folders
// and files. Nothing is inherited from the parent, so a shared parent cannot widen it.
#pragma once

#include <windows.h>

namespace zor::platform {

class UserOnlySecurity {
public:
    enum class For { File, Folder };

    // A folder's entry is inherited by what is made inside it later.
    explicit UserOnlySecurity(For what);
    ~UserOnlySecurity();
    UserOnlySecurity(const UserOnlySecurity&) = delete;
    UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;

    // False when the user or the list could not be read or built.
    bool ok() const { return acl_ != nullptr; }
    PACL dacl() const { return acl_; }
    // For CreateFileW and CreateDirectoryW.
    SECURITY_ATTRIBUTES* attributes() { return ok() ? &attributes_ : nullptr; }

private:
    PACL acl_ = nullptr;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace zor::platform
