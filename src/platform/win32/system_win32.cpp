// Windows answers to the operating-system questions of platform/system.h.
#include "platform/system.h"
#include "platform/win32/common_win32.h"
#include "platform/win32/user_only_acl.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace zor::platform {

namespace fs = std::filesystem;

namespace {

fs::path knownFolder(REFKNOWNFOLDERID id) {
    PWSTR folder = nullptr;
    fs::path result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &folder)) && folder) result = folder;
    CoTaskMemFree(folder);
    return result;
}

fs::path readOwnPath() {
    // Longer than MAX_PATH is possible; the system cuts the name to the buffer and says so
    // only by filling it.
    for (DWORD size = MAX_PATH; size <= 65536; size *= 2) {
        std::wstring buffer(size, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) return {};
        if (length < size) return fs::path(buffer.substr(0, length));
    }
    return {};
}

bool isFolder(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

fs::path userDataRoot() { return knownFolder(FOLDERID_RoamingAppData); }

fs::path homeFolder() { return knownFolder(FOLDERID_Profile); }

// Read once, before main: a self-update renames the running file, and every caller means
// the launcher's own place.
fs::path executablePath() {
    static const fs::path startPath = readOwnPath();
    return startPath;
}

namespace {
[[maybe_unused]] const bool readAtStart = !executablePath().empty();
}  // namespace

// On the drive Windows is on, which is not always C:.
fs::path gamesFolder() {
    const fs::path windows = windowsFolder();
    return (windows.has_root_path() ? windows.root_path() : fs::path(L"C:\\")) / L"Games";
}

FontFiles fontFiles() {
    const fs::path fonts = windowsFolder() / L"Fonts";
    return {fonts / L"segoeui.ttf", fonts / L"segoeuib.ttf"};
}

fs::path tempFolder() {
    const DWORD size = GetTempPathW(0, nullptr);
    if (size == 0) return {};
    std::wstring folder(size, L'\0');
    const DWORD length = GetTempPathW(size, folder.data());
    if (length == 0 || length >= size) return {};
    folder.resize(length);
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    return folder;
}

std::optional<std::uint64_t> freeSpace(const fs::path& path) {
    // A share's name must end in a separator; any folder may.
    std::wstring folder = path.native();
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    ULARGE_INTEGER available{};
    if (folder.empty() || !GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return available.QuadPart;
}

bool createFolders(const fs::path& path, bool privateToUser) {
    if (path.empty()) return false;
    std::optional<UserOnlySecurity> security;
    if (privateToUser) {
        security.emplace(UserOnlySecurity::For::Folder);
        if (!security->ok()) return false;
    }
    SECURITY_ATTRIBUTES* attributes = security ? security->attributes() : nullptr;
    // Every missing level is made here, so each new one gets the same protection.
    fs::path current = path.root_path();
    for (const fs::path& part : path.relative_path()) {
        if (part.empty()) continue;
        current /= part;
        if (isFolder(current)) continue;
        if (!CreateDirectoryW(current.c_str(), attributes) &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return isFolder(path);
}

}  // namespace zor::platform
