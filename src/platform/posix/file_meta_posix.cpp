// stat, unlink, rename and chmod behind platform/file_meta.h. A durable move also flushes
// the folder, so the new name survives a power cut.
#include "platform/file_meta.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zor::platform {

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochGapSeconds = 11644473600;

// The folder's entry list is flushed, not the file: after a rename it is the folder that holds the
// new name. A bare file name has an empty parent, so the current folder "." is synced instead.
bool syncFolderOf(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::optional<FileMeta> fileMeta(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    FileMeta meta;
    meta.size = static_cast<std::uint64_t>(st.st_size);
    // Shifts Unix seconds to the 1601 epoch; e.g. tv_sec 1 and tv_nsec 250 give 11644473601 s, so
    // writeTime is 116444736010000002. Times before 1601 leave writeTime at 0.
    std::int64_t seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) + kEpochGapSeconds;
    if (seconds > 0)
        meta.writeTime = static_cast<std::uint64_t>(seconds) * 10000000u +
                         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100u;
    return meta;
}

int deleteFile(const std::filesystem::path& path) {
    // ENOENT, and ENOTDIR (a part of the path used as a folder is not one), both mean no file is
    // there now, so both count as gone.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return 0;
    return errno;
}

int moveFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return errno;
    // The rename alone may stay in the cache; syncing the target's folder writes the changed entry
    // out before returning.
    syncFolderOf(to);
    return 0;
}

bool makeRunnable(const std::filesystem::path& path, RunnableBy who) {
    // Everyone sets exactly 0755, dropping any other bits the file had.
    if (who == RunnableBy::Everyone) return ::chmod(path.c_str(), 0755) == 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (st.st_mode & S_IXUSR) return true;
    // The permission and special bits stay and only owner execute is added, e.g. 0644 becomes
    // 0744.
    return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR) == 0;
}

}  // namespace zor::platform
