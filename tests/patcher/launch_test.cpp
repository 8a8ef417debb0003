/*
 * Checks building the game's argument list from a pattern, and the refusals of game and tool
 * launches. launchArguments splits the pattern at blanks and tabs, keeps quoted text as one word
 * without its quotes, and fills only the first {token} and the first {login}, even inside a word.
 * A refused launch gives a fixed message holding the system's error code.
 */
#include "patcher/launch.h"

#include "platform/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

TEST(LaunchArguments, SplitsWordsAndFillsEachPlaceholderOnce) {
    struct Case {
        std::string pattern;
        Words words;
    } cases[] = {
        {"/token {token}", {"/token", "TOK"}},
        {"-a {token} -b {token}", {"-a", "TOK", "-b", "{token}"}},
        {"--user={login} --key={token} {login}", {"--user=anna", "--key=TOK", "{login}"}},
        {"-windowed -nosound", {"-windowed", "-nosound"}},
        {"", {}},
        {"   ", {}},
        {R"(-path "C:\Program Files\x" "{token}")", {"-path", R"(C:\Program Files\x)", "TOK"}},
        {R"(-empty "" -tail)", {"-empty", "", "-tail"}},
        {"  a\t b  ", {"a", "b"}},
    };
    // Values are filled in after splitting, so blanks or quotes in a value never split it.
    for (const Case& c : cases)
        EXPECT_EQ(launchArguments(c.pattern, "TOK", "anna"), c.words) << c.pattern;
    // A value with blanks or quotes stays one argument.
    EXPECT_EQ(launchArguments("/token {token}", "a b \"c\"", "x"), (Words{"/token", "a b \"c\""}));
}

// Starts refused before the system is asked still carry the system's own codes.
TEST(LaunchGame, RefusalsCarryTheSystemsCodes) {
    test::TempDir dir;
    const fs::path game = dir / "game";
    test::writeFile(dir / "outside.exe", "MZ");
    const auto failed = [](int code) {
        return "не удалось запустить игру (" + std::to_string(code) + ")";
    };
    struct Case {
        std::string launchExe;
        int code;
    } cases[] = {
        {"Hollowpeak.exe", platform::errorNotFound()},
        {"Bin/missing.exe", platform::errorNotFound()},
        {"../outside.exe", platform::errorNotAllowed()},
        {"", platform::errorNotAllowed()},
    };
    for (const Case& c : cases) {
        Manifest m;
        m.launchExe = c.launchExe;
        // No game is in the folder, so each named exe is missing, while a path leaving the folder
        // or an empty one is refused as not allowed even though outside.exe exists.
        EXPECT_EQ(launchGame(game, m, "t", "u"), failed(c.code)) << c.launchExe;
    }
    // The settings tool returns the bare code, not the message.
    EXPECT_EQ(startSettingsTool(game, game / "VERuriza.exe"), platform::errorNotFound());
    EXPECT_NE(platform::errorNotFound(), 0);
    EXPECT_NE(platform::errorNotAllowed(), 0);
}

}  // namespace
}  // namespace zor
