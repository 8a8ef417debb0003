// Linux machine identity: the systemd/D-Bus machine id and the root file system's id.
#include "platform/machine.h"
#include "platform/posix/machine_posix.h"

#include <sys/statvfs.h>

#include <fstream>

namespace zor::platform {

std::string machineIdFromFiles(std::initializer_list<std::filesystem::path> files) {
    for (const auto& file : files) {
        std::ifstream in(file);
        std::string line;
        // A file that is missing, unreadable, empty or whose first line is all blanks is skipped
        // for the next one; only a first line is ever read.
        if (!in || !std::getline(in, line)) continue;
        const char* blanks = " \t\r\n";
        std::size_t first = line.find_first_not_of(blanks);
        if (first == std::string::npos) continue;
        // Trims blanks at both ends, e.g. " ab12\r" gives "ab12".
        return line.substr(first, line.find_last_not_of(blanks) - first + 1);
    }
    return {};
}

std::uint32_t foldFsid(std::uint64_t fsid) {
    // XOR of the high and low halves, e.g. 0x0000000100000002 folds to 3.
    return static_cast<std::uint32_t>(fsid) ^ static_cast<std::uint32_t>(fsid >> 32);
}

std::string machineIdText() {
    return machineIdFromFiles({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

std::uint32_t systemVolumeNumber() {
    struct statvfs info {};
    if (statvfs("/", &info) != 0) return 0;
    return foldFsid(static_cast<std::uint64_t>(info.f_fsid));
}

}  // namespace zor::platform
