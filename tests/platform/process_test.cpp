// What every backend of the process start must do: each argument arrives as one argument,
// byte for byte, and the program runs in the working folder it was given.
#include "platform/process.h"

#include "probe_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::ProbeRun;
using test::waitForProbe;

// The platform's calls under test, each named once. The game's programs go by the same
// rules as any other when nothing about them is special.
struct Starter {
    const char* name;
    int (*start)(const fs::path& program, const std::vector<std::string>& args,
                 const fs::path& workDir);
};
// Each test over kStarters runs once per entry, so both starts must pass the same cases.
const Starter kStarters[] = {
    {"startProcess", platform::startProcess},
    {"startGameProgram", platform::startGameProgram},
};

// Only startProcess is used where a single start is enough.
int start(const fs::path& program, const std::vector<std::string>& args, const fs::path& workDir) {
    return platform::startProcess(program, args, workDir);
}

using PlatformProcess = test::ProbeTest;

TEST_F(PlatformProcess, ArgumentsArriveAsSentInTheGivenFolder) {
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"none", {}},
        {"plain words", {"--token", "0123abcd", "--user", "anna"}},
        {"blanks", {"two words", " leading", "trailing ", "a  b", "\ttab"}},
        {"empty ones", {"", "between", ""}},
        {"quotes", {"say \"hi\"", "\"", "\"\"", "'single'", "\"quoted blanks\""}},
        {"backslashes",
         {"C:\\Games\\zor Hollowpeak\\", "a\\\"b", "\\\\server\\share", "end\\", "\\"}},
        {"Cyrillic", {"Игрок", "папка с пробелом", "ёЁ «кавычки» —"}},
        {"no shell",
         {"{token}", "/token", "%PATH%", "$HOME", "*", "a;b&c|d", "`x`", "<in", ">out"}},
    };
    for (const Starter& starter : kStarters) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(starter.name) + ": " + c.name);
            // A separate working folder for each starter and case keeps one record from being
            // taken for another's. The path holds Cyrillic letters and blanks.
            const fs::path workDir = dir_.path() / u8"рабочая папка" / starter.name / c.name;
            fs::create_directories(workDir);
            ASSERT_EQ(starter.start(probe_, c.args, workDir), 0);
            // Waits up to 20 seconds for the record, which only appears once it is complete.
            const std::optional<ProbeRun> run = waitForProbe(workDir);
            ASSERT_TRUE(run) << "the probe left no record in its working folder";
            EXPECT_EQ(run->args, c.args);
            // Compared with fs::equivalent rather than as text, since the probe reports the folder
            // in whatever form the system gives it.
            EXPECT_TRUE(fs::equivalent(run->workDir, workDir)) << test::utf8Of(run->workDir);
        }
    }
}

TEST_F(PlatformProcess, NoWorkingFolderMeansTheCurrentOne) {
    const fs::path here = dir_.path() / u8"текущая папка";
    fs::create_directories(here);
    const fs::path before = fs::current_path();
    fs::current_path(here);
    // An empty working folder starts the probe in the test's current folder.
    const int code = start(probe_, {"x"}, {});
    // Restored before the assertion, since a failed ASSERT returns at once and would leave the
    // test in the wrong folder.
    fs::current_path(before);
    ASSERT_EQ(code, 0);
    const std::optional<ProbeRun> run = waitForProbe(here);
    ASSERT_TRUE(run);
    EXPECT_TRUE(fs::equivalent(run->workDir, here));
}

TEST_F(PlatformProcess, AStartThatCannotHappenGivesTheSystemsCode) {
    for (const Starter& starter : kStarters) {
        SCOPED_TRACE(starter.name);
        // A missing program and a missing working folder must each give a nonzero code.
        EXPECT_NE(starter.start(dir_ / "missing program", {}, dir_.path()), 0);
        EXPECT_NE(starter.start(probe_, {}, dir_ / "missing folder"), 0);
    }
}

}  // namespace
}  // namespace zor
