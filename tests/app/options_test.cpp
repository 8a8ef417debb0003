/*
 * Checks how launch options are read from one command line: each flag is a case-sensitive
 * substring match, and the install, launch and remember flags count only beside the self-test
 * flag.
 */
#include "app/options.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

TEST(LaunchOptions, SubstringRule) {
    struct Row {
        const char* line;
        bool selfTest, install, launch, remember, updated;
    };
    // Each row traces one line: "x--selftestx --installer" sets self-test and install because both
    // flags sit inside longer words, while "--updated" is read even without self-test.
    const Row rows[] = {
        {"--selftest --install", true, true, false, false, false},
        {"--selftest --launch --remember", true, false, true, true, false},
        {"--install", false, false, false, false, false},  // only counts in self-test mode
        {"--launch --remember", false, false, false, false, false},
        {"--selftest", true, false, false, false, false},               // exactly 10 characters
        {"x--selftestx --installer", true, true, false, false, false},  // prefixes count
        {"--SELFTEST", false, false, false, false, false},              // case-sensitive
        {"--updated", false, false, false, false, true},
        {"", false, false, false, false, false},
    };
    for (const Row& row : rows) {
        const LaunchOptions o = parseOptions(row.line);
        EXPECT_EQ(o.selfTest, row.selfTest) << row.line;
        EXPECT_EQ(o.install, row.install) << row.line;
        EXPECT_EQ(o.launch, row.launch) << row.line;
        EXPECT_EQ(o.remember, row.remember) << row.line;
        EXPECT_EQ(o.updated, row.updated) << row.line;
    }
}

TEST(LaunchOptions, ArgumentsJoinWithBlanks) {
    // joinArguments drops argv[0] and joins the rest with one blank, so the split words "--self"
    // and "test" never form the flag, and with only argv[0] the result is empty.
    const char* argv[] = {"/opt/zor/ZorLauncher", "--self", "test", "--install"};
    EXPECT_EQ(joinArguments(4, argv), "--self test --install");
    EXPECT_FALSE(parseOptions(joinArguments(4, argv)).selfTest);
    const char* split[] = {"ZorLauncher", "a--selftest"};
    EXPECT_TRUE(parseOptions(joinArguments(2, split)).selfTest);
    EXPECT_EQ(joinArguments(1, argv), "");
}

}  // namespace
}  // namespace zor
