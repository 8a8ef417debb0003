/*
 * Checks how loadConfig builds a LauncherConfig from launcher.json in a given folder and from a
 * separate settings file, how defaultGameFolder derives the game folder from the loader's folder,
 * and how the save helpers rewrite the settings file. Each table row gets a fresh TempDir, so no
 * file carries over between rows. Tests that go through settingsPath() first create an
 * OwnDataFolder, which keeps the launcher's data folder private to that test. Whenever no game
 * folder comes from the settings, the expected value is fallbackGames(), the same folder
 * defaultGameFolder returns when the loader's folder gives no parent.
 */
#include "storage/config.h"

#include "platform/system.h"
#include "storage/text.h"
#include "support/data_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zor {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Expected game folder whenever the settings name none and the loader's folder yields no parent;
// it is built from the platform's games folder, so the same expectation holds on each system.
fs::path fallbackGames() { return platform::gamesFolder() / "zorHollowpeak"; }

// One launcher.json row: the file text and the four values loadConfig should end with. key
// defaults to the built-in release key, so only rows that change it set it.
struct LauncherJsonCase {
    const char* text;  // nullptr: no file
    std::string api, cdn, pin;
    std::string key = builtInReleaseKey();
};

// Keys are taken in the order api, cdn, pin, release_key. A missing key is skipped, but the first
// value of the wrong type stops reading: with cdn 5, api is kept and the string pin after it is
// ignored. With pin 5, the release key after it is ignored too. Unknown keys are ignored, and any
// text that is not a JSON object keeps every default.
TEST(LoadConfig, LauncherJsonReplacesKeysUntilTheFirstBadValue) {
    // A trailing comma makes the whole file unparseable, so that row keeps all defaults even
    // though api would come first.
    const LauncherJsonCase cases[] = {
        {nullptr, kDefaultApiBase, kDefaultCdnBase, kDefaultPin},
        {"not json", kDefaultApiBase, kDefaultCdnBase, kDefaultPin},
        {"[1,2]", kDefaultApiBase, kDefaultCdnBase, kDefaultPin},
        {R"({"api":"https://a:1/x","cdn":5,"pin":"ab"})", "https://a:1/x", kDefaultCdnBase,
         kDefaultPin},
        {R"({"api":"A","cdn":"C","pin":"P","other":1})", "A", "C", "P"},
        {R"({"pin":"P"})", kDefaultApiBase, kDefaultCdnBase, "P"},
        {R"({"api":"A",})", kDefaultApiBase, kDefaultCdnBase,
         kDefaultPin},  // no comments, no commas
        // The release key comes after the pin and replaces the built-in one; an empty text
        // keeps that.
        {R"({"pin":"P","release_key":"KEY"})", kDefaultApiBase, kDefaultCdnBase, "P", "KEY"},
        {R"({"release_key":""})", kDefaultApiBase, kDefaultCdnBase, kDefaultPin},
        {R"({"pin":"P","release_key":7})", kDefaultApiBase, kDefaultCdnBase, "P"},
        {R"({"pin":5,"release_key":"KEY"})", kDefaultApiBase, kDefaultCdnBase, kDefaultPin},
    };
    for (const auto& c : cases) {
        // A fresh folder per row, so a row whose text is nullptr really has no launcher.json.
        TempDir dir;
        if (c.text) writeFile(dir / "launcher.json", c.text);
        // settings.json is never written in this test, so only launcher.json can change the values
        // checked below.
        LauncherConfig config = loadConfig(dir.path(), dir / "settings.json");
        SCOPED_TRACE(c.text ? c.text : "(none)");
        EXPECT_EQ(config.api, c.api);
        EXPECT_EQ(config.cdn, c.cdn);
        EXPECT_EQ(config.pin, c.pin);
        EXPECT_EQ(config.releaseKey, c.key);
    }
}

// The built-in api and cdn share one host and port 8443 and differ only in their path. The host
// must end in the reserved .example name, so these defaults never point at a real server.
TEST(LoadConfig, DefaultsUseOneReservedHost) {
    LauncherConfig config;
    EXPECT_EQ(config.api, std::string("https://") + kDefaultServerHost + ":8443/api/v1");
    EXPECT_EQ(config.cdn, std::string("https://") + kDefaultServerHost + ":8443/cdn");
    EXPECT_TRUE(std::string(kDefaultServerHost).ends_with(".example"));
}

// One settings.json row; an empty gameDir means the row expects the fallback folder.
struct SettingsCase {
    const char* text;
    fs::path gameDir;  // empty: the default game folder
    std::string lastLogin;
};

// game_dir is read before last_login, under the same rule as launcher.json: a missing key is
// skipped, but game_dir 7 also drops the valid last_login after it. An empty game_dir counts as
// none and yields the fallback. A non-object or broken file gives the fallback folder and an empty
// login.
TEST(LoadConfig, SettingsGiveTheGameFolderAndLastLogin) {
    const SettingsCase cases[] = {
        {R"({"game_dir":"/srv/game","last_login":"Вася"})", "/srv/game", "Вася"},
        {R"({"game_dir":"","last_login":"anna"})", "", "anna"},
        {R"({"last_login":"anna"})", "", "anna"},
        {R"({"game_dir":7,"last_login":"anna"})", "", ""},  // stops before last_login
        {R"({"game_dir":"/g","last_login":7})", "/g", ""},
        {R"("text")", "", ""},
        {"{broken", "", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir / "settings.json", c.text);
        LauncherConfig config = loadConfig(dir.path(), dir / "settings.json");
        SCOPED_TRACE(c.text);
        // Maps the table's empty gameDir to fallbackGames().
        EXPECT_EQ(config.gameDir, c.gameDir.empty() ? fallbackGames() : c.gameDir);
        EXPECT_EQ(config.lastLogin, c.lastLogin);
    }
}

// The parent is used only when the last element is exactly Loader, in any letter case, so Loader2
// falls back. The parent must also be more than one letter below the root: /a/Loader falls back,
// while /ab/Loader gives /ab. A bare relative Loader has no parent and falls back too.
TEST(DefaultGameFolder, LoaderFolderMeansItsParent) {
    const std::pair<fs::path, fs::path> cases[] = {
        {"/games/Hollowpeak/Loader", "/games/Hollowpeak"},
        {"/games/Hollowpeak/lOADER", "/games/Hollowpeak"},
        {"/games/Hollowpeak/Loader2", fallbackGames()},
        {"/opt/zor", fallbackGames()},
        {"/Loader", fallbackGames()},
        {"/a/Loader", fallbackGames()},  // a separator this close to the start is a root
        {"/ab/Loader", "/ab"},
        {"Loader", fallbackGames()},
        {utf8ToPath("/Игры Зорвейн/Холлоупик/Loader"), utf8ToPath("/Игры Зорвейн/Холлоупик")},
    };
    for (const auto& [module, expected] : cases)
        EXPECT_EQ(defaultGameFolder(module), expected) << module;
}

// saveSetting merges one key into the existing object, and other keys survive, including
// non-string ones. The output is sorted by key and indented by two spaces, with no trailing
// newline, and non-ASCII text is written as is.
TEST(SaveSetting, KeepsOtherKeysAndWritesIndentedSortedUtf8) {
    TempDir dir;
    fs::path file = dir / "settings.json";
    writeFile(file, R"({"zeta":[1,2],"game_dir":"/old"})");
    saveSetting(file, "last_login", "Вася");
    EXPECT_EQ(readFile(file),
              "{\n  \"game_dir\": \"/old\",\n  \"last_login\": \"Вася\",\n  \"zeta\": [\n    1,\n"
              "    2\n  ]\n}");
}

TEST(SaveSetting, GameFolderWithCyrillicAndBlanksRoundTripsAsUtf8) {
    TempDir dir;
    // saveGameFolder writes through settingsPath(), so OwnDataFolder must redirect it into a
    // private folder first.
    test::OwnDataFolder data;
    const fs::path folder = dir.path() / utf8ToPath("Игры Зорвейн/Холлоупик");
    saveGameFolder(folder);
    // Written as the UTF-8 letters themselves, not escaped (Windows' backslashes are, as JSON
    // wants).
    EXPECT_EQ(readFile(settingsPath()),
              "{\n  \"game_dir\": " + nlohmann::json(pathToUtf8(folder)).dump() + "\n}");
    EXPECT_NE(readFile(settingsPath()).find("Игры Зорвейн"), std::string::npos);
    // Reading the file back through loadConfig gives the identical path, which closes the round
    // trip.
    EXPECT_EQ(loadConfig(dir.path(), settingsPath()).gameDir, folder);
}

// Text that is not a JSON object is discarded, whether it is unparseable, an array or a number. It
// is replaced by an object that holds only the new key.
TEST(SaveSetting, ReplacesACorruptOrNonObjectFile) {
    for (const char* text : {"{broken", "[1,2]", "42"}) {
        TempDir dir;
        fs::path file = dir / "settings.json";
        writeFile(file, text);
        saveSetting(file, "game_dir", "/g");
        EXPECT_EQ(readFile(file), "{\n  \"game_dir\": \"/g\"\n}") << text;
    }
}

// An empty login writes nothing: no file is created when none exists, and an existing file keeps
// its exact bytes. Saves of different keys accumulate in one file.
TEST(SaveSetting, UsesTheDataFolderAndSkipsAnEmptyLogin) {
    TempDir dir;
    test::OwnDataFolder data;
    EXPECT_EQ(settingsPath(), data.launcherFolder() / "settings.json");
    saveLastLogin("");
    EXPECT_FALSE(fs::exists(settingsPath()));
    saveLastLogin("anna");
    saveGameFolder(utf8ToPath("/srv/игра"));
    LauncherConfig config = loadConfig(dir.path(), settingsPath());
    EXPECT_EQ(config.lastLogin, "anna");
    EXPECT_EQ(config.gameDir, utf8ToPath("/srv/игра"));
    std::string before = readFile(settingsPath());
    saveLastLogin("");
    EXPECT_EQ(readFile(settingsPath()), before);
}

}  // namespace
}  // namespace zor
