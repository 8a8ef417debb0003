// Where the Linux launcher looks for the game's crash logs: its own temporary folder and the
// Wine prefix's Windows temp folder, as wine names them from the environment.
#include "crash/crash_places.h"
#include "crash/crash_reporter.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace zor {
namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for the lifetime of the object.
class EnvVar {
public:
    // Saves the old value before changing it, so the destructor can put it back; nullopt unsets
    // the variable, which differs from setting it to "".
    EnvVar(const char* variable, const std::optional<std::string>& value) : name(variable) {
        if (const char* old = std::getenv(name)) previous = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Inside the loop below, each iteration's objects restore WINEPREFIX and USER before the next
    // case sets them again.
    ~EnvVar() {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    // Points to the caller's string, which must outlive the object; every use here passes a
    // literal.
    const char* name;
    std::optional<std::string> previous;
};

// The name Wine falls back to when USER is unset or empty: the account's passwd entry, or "wine"
// when there is none.
std::string accountName() {
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_name ? entry->pw_name : "wine";
}

// Builds the path of the per-user temp folder inside a Wine prefix, as the expected results spell
// it.
fs::path wineTemp(const fs::path& prefix, const std::string& user) {
    return prefix / "drive_c" / "users" / user / "AppData" / "Local" / "Temp";
}

TEST(CrashLogFolders, AreTheTempFolderAndTheWinePrefixsTempFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> winePrefix, user;
        fs::path wineFolder;  // empty: no Wine folder
    };
    // A trailing slash on the prefix is dropped; without WINEPREFIX the prefix is HOME/.wine; a
    // USER with a backslash keeps only the part after it; a relative or empty prefix gives no Wine
    // folder.
    const Case cases[] = {
        {"WINEPREFIX and USER", "/srv/wine/", "ivan.petrov", wineTemp("/srv/wine", "ivan.petrov")},
        {"no WINEPREFIX: ~/.wine", std::nullopt, "ivan", wineTemp("/h/ivan/.wine", "ivan")},
        {"no USER: the account's name", "/srv/wine", std::nullopt,
         wineTemp("/srv/wine", accountName())},
        {"an empty USER: the account's name", "/srv/wine", "",
         wineTemp("/srv/wine", accountName())},
        {"USER with a folder part", "/srv/wine", "DOMAIN\\ivan", wineTemp("/srv/wine", "ivan")},
        {"a relative WINEPREFIX, which wine refuses", "wine", "ivan", {}},
        {"an empty WINEPREFIX, which wine refuses", "", "ivan", {}},
    };
    // TMPDIR has no trailing slash, yet the expected first folder ends with "/".
    EnvVar tmp("TMPDIR", "/var/tmp/zor");
    EnvVar home("HOME", "/h/ivan");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvVar prefix("WINEPREFIX", c.winePrefix);
        EnvVar user("USER", c.user);
        // The launcher's own temp folder comes first in every case, and the Wine folder, when
        // there is one, comes second.
        std::vector<fs::path> expected{"/var/tmp/zor/"};
        if (!c.wineFolder.empty()) expected.push_back(c.wineFolder);
        EXPECT_EQ(crashLogFolders(), expected);
    }
}

TEST(CrashLogExeNames, AddWinesNameOfAnAbsolutePath) {
    struct Case {
        fs::path exe;
        std::vector<std::string> names;
    };
    // An absolute path gains Wine's Z: form with backslashes and with empty and "." parts dropped;
    // a relative path yields only itself.
    const Case cases[] = {
        {"/home/Ivan/Games/Zor/hollowpeak.exe",
         {"/home/Ivan/Games/Zor/hollowpeak.exe", "Z:\\home\\Ivan\\Games\\Zor\\hollowpeak.exe"}},
        {"/home//Ivan/./Games/hollowpeak.exe",
         {"/home//Ivan/./Games/hollowpeak.exe", "Z:\\home\\Ivan\\Games\\hollowpeak.exe"}},
        {"Games/hollowpeak.exe", {"Games/hollowpeak.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe);
        EXPECT_EQ(crashLogExeNames(c.exe), c.names);
    }
}

// With no folders given, the reporter finds a log in the prefix that WINEPREFIX names.
TEST(CrashLogFolders, TheReporterWatchesThemByDefault) {
    test::TempDir prefix, ownTemp, data;
    EnvVar tmp("TMPDIR", ownTemp.path().string());
    EnvVar winePrefix("WINEPREFIX", prefix.path().string());
    EnvVar user("USER", "ivan");
    const fs::path gameDir = "/home/ivan/Games/zorHollowpeak";
    // The Wine log names the game by its Z: path and the own-temp log by its Unix path, so both
    // must match the same game folder.
    test::writeFile(wineTemp(prefix.path(), "ivan") / "CT_TEMP_W" / "detaillog.log",
                    "Main Module Path: Z:\\home\\ivan\\Games\\zorHollowpeak\\hollowpeak.exe\n");
    test::writeFile(ownTemp / "CT_TEMP_L" / "detaillog.log",
                    "Main Module Path: /home/ivan/Games/zorHollowpeak/hollowpeak.exe\n");

    CrashReporterSettings settings;
    settings.dataFolder = data.path();
    CrashReporter reporter(settings);
    // A null upload callback: only scanning happens here, nothing is sent.
    reporter.prepare(nullptr, gameDir);
    reporter.scan();
    reporter.scan();
    std::vector<std::string> found;
    for (const auto& [key, report] : reporter.pendingReports())
        found.push_back(key.substr(0, key.find('|')));
    EXPECT_EQ(found, (std::vector<std::string>{"CT_TEMP_L", "CT_TEMP_W"}));
}

}  // namespace
}  // namespace zor
