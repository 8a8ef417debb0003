// File facts and changes the patcher needs beyond plain reading and writing: size and
// last-write time, deletion with the system's reason, the owner's execute bit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zor::platform {

struct FileMeta {
    std::uint64_t size = 0;
    // Last write as 100-ns units since 1601-01-01 UTC, the same number on every system.
    std::uint64_t writeTime = 0;
};

// Size and last-write time of a file; nothing when it is missing or a folder.
std::optional<FileMeta> fileMeta(const std::filesystem::path& path);

// Deletes a file. 0 when it is gone afterwards (also when it was never there), else the
// operating system's error code.
int deleteFile(const std::filesystem::path& path);

// Gives the file's owner the right to execute it. False when that cannot be done.
bool makeOwnerExecutable(const std::filesystem::path& path);

}  // namespace zor::platform
