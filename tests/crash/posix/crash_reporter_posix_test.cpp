// The crash reporter where the game runs through Wine on Linux: Wine's names of the game, the
// Wine prefix's temp folder, and what a Linux temp folder may hold (links, line feeds in
// names).
#include "crash/crash_fixture.h"

namespace zor {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The game run through Wine writes its own path as Wine names it: drive Z: is the root.
TEST_F(CrashFixture, WineNamesOfTheGameAreMatchedLikeWindowsNames) {
    const fs::path game = "/home/Player/Games/ZorHollowpeak";
    expectQueued({
        {"any case", game,
         "Main Module Path: z:\\HOME\\player\\Games\\ZORHOLLOWPEAK\\hollowpeak.EXE\r\n", true},
        {"an untidy game folder", "/home/Player//Games/./ZorHollowpeak/",
         "Main Module Path: Z:\\home\\Player\\Games\\ZorHollowpeak\\hollowpeak.exe\n", true},
        {"another folder", game,
         "Main Module Path: Z:\\home\\Player\\Games\\Other\\hollowpeak.exe\n", false},
        {"the same path on Wine's drive C:", game,
         "Main Module Path: C:\\home\\Player\\Games\\ZorHollowpeak\\hollowpeak.exe\n", false},
    });
}

// The game run through wine: its log lands in the Wine prefix's temp folder and names the game
// by its Windows path.
TEST_F(CrashFixture, AGameLogInTheWinePrefixIsSentOnceWithoutTheUserName) {
    TempDir prefix;
    const fs::path wineTemp =
        prefix / "drive_c" / "users" / "ivan.petrov" / "AppData" / "Local" / "Temp";
    gameDir = "/home/ivan.petrov/Games/zorHollowpeak";
    CrashReporterSettings s = settings();
    s.tempFolders = {temp.path(), wineTemp};
    const std::string game =
        "Main Module Path   : Z:\\HOME\\ivan.petrov\\Games\\zorHollowpeak\\HOLLOWPEAK.EXE\r\n"
        "Computer User Name : ivan.petrov\r\n"
        "Module List\r\n"
        "  C:\\users\\ivan.petrov\\AppData\\Local\\Temp\\CT_TEMP_W1\\crashhandler.dll\r\n"
        "  Z:\\home\\ivan.petrov\\Games\\zorHollowpeak\\d3d11.dll\r\n"
        "  /home/ivan.petrov/.wine/drive_c/windows/system32/ntdll.so\r\n";
    const std::string foreign =
        "Main Module Path   : Z:\\home\\ivan.petrov\\Games\\Other\\HOLLOWPEAK.EXE\r\n";
    writeLogIn(wineTemp, "CT_TEMP_W1", game);
    writeLogIn(wineTemp, "CT_TEMP_W2", foreign);

    {
        CrashReporter reporter(s);
        reporter.prepare(upload(), gameDir);
        for (int i = 0; i < 4; ++i) reporter.runCycle();
        EXPECT_TRUE(reporter.isSent(keyOf("CT_TEMP_W2", foreign)));
    }
    ASSERT_EQ(uploaded.size(), 1u);
    EXPECT_EQ(uploaded[0],
              "Main Module Path   : Z:\\HOME\\*\\Games\\zorHollowpeak\\HOLLOWPEAK.EXE\n"
              "Computer User Name : (removed)\n"
              "Module List\n"
              "  C:\\users\\*\\AppData\\Local\\Temp\\CT_TEMP_W1\\crashhandler.dll\n"
              "  Z:\\home\\*\\Games\\zorHollowpeak\\d3d11.dll\n"
              "  /home/*/.wine/drive_c/windows/system32/ntdll.so\n");
    EXPECT_EQ(uploaded[0].find("ivan"), std::string::npos);
    EXPECT_EQ(readFile(data / "crash-sent.txt"),
              keyOf("CT_TEMP_W1", game) + "\n" + keyOf("CT_TEMP_W2", foreign) + "\n");

    // After a restart neither log is offered again.
    CrashReporter restarted(s);
    restarted.prepare(upload(), gameDir);
    for (int i = 0; i < 3; ++i) restarted.runCycle();
    EXPECT_EQ(uploaded.size(), 1u);
}

// Names with a line feed, and links to a crash folder or a log elsewhere, which only a Linux
// temp folder holds.
TEST_F(CrashFixture, LinksAndLineFeedsInNamesAreNotLookedAt) {
    auto reporter = prepared();
    const std::string log = gameLog("04");
    writeLog("CT_TEMP_1", log);
    writeLog("CT_TEMP_LF\nX", log);
    const fs::path elsewhere = writeLog("REAL", log);
    fs::create_directory_symlink(temp / "REAL", temp / "CT_TEMP_LINKED_DIR");
    fs::create_directories(temp / "CT_TEMP_LINKED_LOG");
    fs::create_symlink(elsewhere, temp / "CT_TEMP_LINKED_LOG" / "detaillog.log");
    for (int i = 0; i < 3; ++i) reporter->scan();
    EXPECT_EQ(pendingKeys(*reporter), std::vector<std::string>{keyOf("CT_TEMP_1", log)});
}

}  // namespace
}  // namespace zor
