// Whole files by their path: size and last-write time, deletion and moves with the
// system's reason, the execute right.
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

// Moves a file over another in the same volume, replacing it even when it is read-only,
// without waiting for the disk: for the many files of an update, where a crash leaves the
// old or the new file either way. 0 on success, else the operating system's error code.
int moveFile(const std::filesystem::path& from, const std::filesystem::path& to);

// The same move, made durable before it returns: for state files, where a crash must leave
// the whole old or the whole new content. 0 on success, else the system's error code.
int replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Who may start a program file.
enum class RunnableBy {
    Owner,     // its owner gains the right, the other rights stay (a game file)
    Everyone,  // every user may read and start it, its owner alone change it (the launcher)
};

// Lets the file be started as a program. Nothing to do where the system has no such right.
// False when it cannot be done.
bool makeRunnable(const std::filesystem::path& path, RunnableBy who);

}  // namespace zor::platform
