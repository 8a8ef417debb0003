// GetFileAttributesExW, DeleteFileW and MoveFileExW behind platform/file_meta.h. Windows
// refuses to delete or replace a read-only file, so the attribute is cleared first and put
// back when the call still fails.
#include "platform/file_meta.h"

#include <windows.h>

namespace zor::platform {

namespace {

bool isMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Clears the read-only attribute of an existing file; the attributes it had, or
// INVALID_FILE_ATTRIBUTES when nothing was changed.
DWORD clearReadOnly(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return INVALID_FILE_ATTRIBUTES;
    if (!SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}))
        return INVALID_FILE_ATTRIBUTES;
    return attributes;
}

void restoreAttributes(const std::filesystem::path& path, DWORD attributes) {
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(path.c_str(), attributes);
}

int moveOver(const std::filesystem::path& from, const std::filesystem::path& to, DWORD flags) {
    const DWORD cleared = clearReadOnly(to);
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | flags)) return 0;
    const DWORD error = GetLastError();
    restoreAttributes(to, cleared);
    return static_cast<int>(error);
}

}  // namespace

std::optional<FileMeta> fileMeta(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    FileMeta meta;
    meta.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    // FILETIME already counts 100 ns since 1601.
    meta.writeTime = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
    return meta;
}

int deleteFile(const std::filesystem::path& path) {
    const DWORD cleared = clearReadOnly(path);
    if (DeleteFileW(path.c_str())) return 0;
    const DWORD error = GetLastError();
    if (isMissing(error)) return 0;
    restoreAttributes(path, cleared);
    return static_cast<int>(error);
}

int moveFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    return moveOver(from, to, 0);
}

int replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    return moveOver(from, to, MOVEFILE_WRITE_THROUGH);
}

// Windows has no execute right to give: a program file may be started as it is.
bool makeRunnable(const std::filesystem::path& path, RunnableBy) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace zor::platform
