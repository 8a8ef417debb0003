/*
 * Opens a file for reading with read sharing only, so others asking to write, rename or delete it
 * fail until release closes the handle.
 */
#include "support/win32/held_file.h"

#include <windows.h>

namespace zor::test {

HeldFile::HeldFile(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) handle_ = h;
}

void HeldFile::release() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
}

} // namespace zor::test
