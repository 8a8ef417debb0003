// Linux answers to the operating-system questions of platform/system.h.
#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace zor::platform {

namespace fs = std::filesystem;

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return {};
}

std::filesystem::path userDataRoot() {
    // XDG says a relative value is to be ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
    fs::path home = homeFolder();
    if (home.empty()) return {};
    return home / ".local" / "share";
}

namespace {

fs::path readOwnPath() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self;
}

}  // namespace

// Read once, before main: a self-update renames the running file, and the link then names
// the old copy, while every caller means the launcher's own place.
std::filesystem::path executablePath() {
    static const fs::path startPath = readOwnPath();
    return startPath;
}

namespace {
[[maybe_unused]] const bool readAtStart = !executablePath().empty();
}  // namespace

std::filesystem::path gamesFolder() {
    fs::path home = homeFolder();
    return (home.empty() ? fs::path(".") : home) / "Games";
}

FontFiles fontFiles() {
    return {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
            "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
}

std::filesystem::path tempFolder() {
    std::string dir = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) dir = tmp;
    if (dir.back() != '/') dir += '/';
    return dir;
}

std::optional<std::uint64_t> freeSpace(const std::filesystem::path& path) {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

bool createFolders(const std::filesystem::path& path, bool privateToUser) {
    if (path.empty()) return false;
    const mode_t mode = privateToUser ? 0700 : 0777;
    std::string current;
    const std::string& full = path.native();
    // Walk the components so every missing parent is made with the same mode.
    for (std::size_t pos = 0; pos != std::string::npos;) {
        std::size_t next = full.find('/', pos + 1);
        current = full.substr(0, next);
        if (!current.empty() && current != "/") {
            if (mkdir(current.c_str(), mode) != 0 && errno != EEXIST) return false;
        }
        pos = next;
    }
    struct stat st {};
    return stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace zor::platform
