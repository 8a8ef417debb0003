/*
 * Windows answers for the test support's naming: user folders under C:\Users, paths unchanged, and
 * GetACP's code page.
 */
#include "support/system_names.h"

#include <windows.h>

#include <string>

namespace zor::test {

std::filesystem::path userFolderOf(std::string_view user) {
    return std::filesystem::path(L"C:\\Users") / std::string(user);
}

std::string windowsNameOf(const std::filesystem::path& file) { return file.string(); }

unsigned ansiCodePage() { return GetACP(); }

}  // namespace zor::test
