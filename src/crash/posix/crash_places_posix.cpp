// Linux: the game is a Windows program run through wine. Its crash handler writes into the
// Windows temp folder of the Wine prefix and names the game by its Windows path, where drive
// Z: is the Unix root. Logs in the launcher's own temporary folder are still looked for.
#include "crash/crash_places.h"

#include "platform/system.h"
#include "storage/text.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace zor {

namespace fs = std::filesystem;

namespace {

// The name wine gives the user's folder: $USER, else the account's name, without any
// folder part.
std::string wineUserName() {
    std::string name;
    if (const char* user = std::getenv("USER"); user && *user) {
        name = user;
    } else {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_name)
            name = found->pw_name;
        else
            name = "wine";
    }
    std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos) name.erase(0, cut + 1);
    return name;
}

// $WINEPREFIX, else ~/.wine. Wine refuses a prefix that is not absolute, so there is
// nothing to watch then.
fs::path winePrefix() {
    fs::path prefix;
    if (const char* env = std::getenv("WINEPREFIX")) {
        prefix = env;
    } else if (fs::path home = platform::homeFolder(); !home.empty()) {
        prefix = home / ".wine";
    }
    return prefix.is_absolute() ? prefix : fs::path();
}

}  // namespace

std::vector<fs::path> crashLogFolders() {
    std::vector<fs::path> folders{platform::tempFolder()};
    if (fs::path prefix = winePrefix(); !prefix.empty())
        folders.push_back(prefix / "drive_c" / "users" / wineUserName() / "AppData" / "Local" /
                          "Temp");
    return folders;
}

std::vector<std::string> crashLogExeNames(const fs::path& exe) {
    std::vector<std::string> names{pathToUtf8(exe)};
    if (exe.is_absolute()) {
        std::string windows = "Z:" + pathToUtf8(exe.lexically_normal());
        std::replace(windows.begin(), windows.end(), '/', '\\');
        names.push_back(std::move(windows));
    }
    return names;
}

}  // namespace zor
