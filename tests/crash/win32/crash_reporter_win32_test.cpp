// The crash reporter on Windows: the game named by its Windows path in any letter case, and
// what a Windows temp folder may hold.
#include "crash/crash_fixture.h"

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::CrashFixture;
using test::writeFile;

// A log counts only when its "Main Module Path:" line names the executable inside the game folder,
// compared without regard to letter case and after tidying doubled separators, "." and a trailing
// separator; another drive, a later line or an empty game folder does not count.
TEST_F(CrashFixture, OnlyTheGamesOwnCrashesAreQueued) {
    struct Case {
        const char* name;
        fs::path gameDir;
        std::string log;
        bool queued;
    };
    const fs::path game = "C:\\Games\\ZorHollowpeak";
    const Case cases[] = {
        {"same path, other case", game,
         "x\r\nMain Module Path: c:\\GAMES\\zorhollowpeak\\hollowpeak.exe\r\n", true},
        {"trailing separator on the game folder", "C:\\Games\\ZorHollowpeak\\",
         "Main Module Path: C:\\Games\\ZorHollowpeak\\Hollowpeak.exe", true},
        {"an untidy game folder", "C:\\Games\\\\.\\ZorHollowpeak",
         "Main Module Path: C:\\Games\\ZorHollowpeak\\Hollowpeak.exe\r\n", true},
        {"another program", game, "Main Module Path: C:\\Games\\Other\\Other.exe\r\n", false},
        {"the game's name on a later line", game,
         "Main Module Path: C:\\x.exe\r\nC:\\Games\\ZorHollowpeak\\Hollowpeak.exe\r\n", false},
        {"no module line", game, "Exception 0xC0000005\r\n", false},
        {"the same path on another drive", game,
         "Main Module Path: D:\\Games\\ZorHollowpeak\\Hollowpeak.exe\r\n", false},
        {"no game folder", "", "Main Module Path: \\Hollowpeak.exe\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectQueued(c.gameDir, c.log, c.queued);
    }
}

// Only a folder whose name starts with the crash prefix in any case and holds a file named
// detaillog.log is taken up; a prefix in the middle, a plain file, a folder without a log and a
// log that is itself a folder are all skipped.
TEST_F(CrashFixture, OnlyLogFilesInsideCrashFoldersAreLookedAt) {
    auto reporter = prepared();
    std::string log = gameLog("04");
    writeLog("ct_temp_lower", log); // the prefix is matched like a Windows name
    writeLog("CT_TEMPX", log);
    writeLog("OTHER_CT_TEMP_1", log);
    writeFile(temp / "CT_TEMP_FILE", log);
    fs::create_directories(temp / "CT_TEMP_NO_LOG");
    fs::create_directories(temp / "CT_TEMP_DIR_LOG" / "detaillog.log");
    // Several scans give the reporter every chance to pick up a skipped entry, so an empty result
    // is not just early timing.
    for (int i = 0; i < 3; ++i)
        reporter->scan();
    EXPECT_EQ(pendingKeys(*reporter), std::vector<std::string>{keyOf("ct_temp_lower", log)});
}

} // namespace
} // namespace zor
