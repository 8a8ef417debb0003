/*
 * POSIX answers for the test support's naming: home folders under /home, Wine's Z: drive names
 * (/tmp/a becomes Z:\tmp\a), and Windows-1251.
 */
#include "support/system_names.h"

#include <algorithm>
#include <string>

namespace zor::test {

std::filesystem::path userFolderOf(std::string_view user) {
    return std::filesystem::path("/home") / std::string(user);
}

std::string windowsNameOf(const std::filesystem::path& file) {
    std::string name = "Z:" + file.string();
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

unsigned ansiCodePage() { return 1251; }

}  // namespace zor::test
