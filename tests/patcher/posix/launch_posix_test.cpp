// The game start by Linux rules: the owner's execute bit, wine for Windows programs, errno
// values as the codes.
#include "patcher/launch.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace zor {
namespace {

namespace fs = std::filesystem;

// Waits (bounded) for a file the started program writes.
std::string waitForFile(const fs::path& file) {
    for (int i = 0; i < 200; ++i) {
        std::string text = test::readFile(file);
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

TEST(LaunchGame, StartsTheGameInItsFolderWithItsArguments) {
    test::TempDir dir;
    const fs::path game = dir / "game folder";
    // Not executable yet: the launch gives the owner the execute bit.
    test::writeFile(game / "Bin" / "game.sh",
                    "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > out.txt.tmp\n"
                    "mv out.txt.tmp out.txt\n");
    Manifest m;
    m.launchExe = "Bin\\game.sh";
    m.launchArgs = "/token {token} -name \"{login}\"";
    ASSERT_EQ(launchGame(game, m, "t0k", "Анна Б"), "");
    std::string out = waitForFile(game / "out.txt");
    EXPECT_EQ(out, game.string() + "\n[/token]\n[t0k]\n[-name]\n[Анна Б]\n");
    struct stat st {};
    ASSERT_EQ(stat((game / "Bin" / "game.sh").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST(LaunchGame, SettingsToolStartsFromTheGameFolderWithoutArguments) {
    test::TempDir dir;
    const fs::path game = dir / "game folder";
    test::writeFile(game / "tool.sh",
                    "#!/bin/sh\n{ pwd; echo \"$#\"; } > tool.txt.tmp\nmv tool.txt.tmp tool.txt\n");
    // Only the file name counts: the tool is always the one in the game folder.
    ASSERT_EQ(startSettingsTool(game, dir / "elsewhere" / "tool.sh"), 0);
    EXPECT_EQ(waitForFile(game / "tool.txt"), game.string() + "\n0\n");
    EXPECT_NE(fs::status(game / "tool.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(startSettingsTool(game, game / "VERuriza.exe"), 2);
}

TEST(LaunchGame, MissingOrOutsideGameGivesTheCode) {
    test::TempDir dir;
    Manifest m;
    EXPECT_EQ(launchGame(dir / "game", m, "t", "u"), "не удалось запустить игру (2)");
    test::writeFile(dir / "outside.sh", "#!/bin/sh\n");
    m.launchExe = "../outside.sh";
    EXPECT_EQ(launchGame(dir / "game", m, "t", "u"), "не удалось запустить игру (13)");
    EXPECT_EQ(fs::status(dir / "outside.sh").permissions() & fs::perms::owner_exec,
              fs::perms::none);
}

TEST(LaunchGame, WindowsProgramsGoThroughWine) {
    test::TempDir dir;
    const fs::path game = dir / "game";
    test::writeFile(game / "Hollowpeak.exe", "MZ\x90\x00 not really a program");
    // A stand-in wine on PATH that records how it was called.
    test::writeFile(dir / "bin" / "wine",
                    "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > wine.txt.tmp\n"
                    "mv wine.txt.tmp wine.txt\n");
    fs::permissions(dir / "bin" / "wine", fs::perms::owner_all);
    test::ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    Manifest m;
    ASSERT_EQ(launchGame(game, m, "T", "u"), "");
    EXPECT_EQ(waitForFile(game / "wine.txt"),
              game.string() + "\n[" + (game / "Hollowpeak.exe").string() + "]\n[/token]\n[T]\n");

    test::ScopedEnv noWine("PATH", (dir / "nowhere").string());
    EXPECT_EQ(launchGame(game, m, "T", "u"), "не удалось запустить игру (2)");
}

}  // namespace
}  // namespace zor
