// What every backend of the process start must do: each argument arrives as one argument,
// byte for byte, and the program runs in the working folder it was given.
#include "platform/process.h"
#include "platform/system.h"

#include "probe.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The platform's call under test, named once.
int start(const fs::path& program, const std::vector<std::string>& args, const fs::path& workDir) {
    return platform::startProcess(program, args, workDir);
}

struct ProbeRun {
    fs::path workDir;
    std::vector<std::string> args;
};

// What the probe recorded in `folder`; nothing if it did not finish within 20 s.
std::optional<ProbeRun> waitForProbe(const fs::path& folder) {
    const fs::path record = folder / test::kProbeRecord;
    for (int i = 0; i < 800 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!fs::exists(record)) return std::nullopt;
    const std::string text = test::readFile(record);
    std::vector<std::string> fields;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = text.find('\0', pos);
        if (end == std::string::npos) return std::nullopt;  // not the probe's record
        fields.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    if (fields.empty()) return std::nullopt;
    return ProbeRun{test::pathOfUtf8(fields.front()), {fields.begin() + 1, fields.end()}};
}

// A copy of the probe in a folder with a blank and Cyrillic letters in its name.
class PlatformProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path built = platform::executablePath().parent_path() / ZOR_PROBE_NAME;
        ASSERT_TRUE(fs::exists(built)) << built;
        probe_ = dir_.path() / u8"игра с пробелом" / ZOR_PROBE_NAME;
        fs::create_directories(probe_.parent_path());
        fs::copy_file(built, probe_);
    }

    TempDir dir_;
    fs::path probe_;
};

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
        {"backslashes", {"C:\\Games\\zor Hollowpeak\\", "a\\\"b", "\\\\server\\share", "end\\", "\\"}},
        {"Cyrillic", {"Игрок", "папка с пробелом", "ёЁ «кавычки» —"}},
        {"no shell", {"{token}", "/token", "%PATH%", "$HOME", "*", "a;b&c|d", "`x`", "<in", ">out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path workDir = dir_.path() / u8"рабочая папка" / c.name;
        fs::create_directories(workDir);
        ASSERT_EQ(start(probe_, c.args, workDir), 0);
        const std::optional<ProbeRun> run = waitForProbe(workDir);
        ASSERT_TRUE(run) << "the probe left no record in its working folder";
        EXPECT_EQ(run->args, c.args);
        EXPECT_TRUE(fs::equivalent(run->workDir, workDir)) << test::utf8Of(run->workDir);
    }
}

TEST_F(PlatformProcess, NoWorkingFolderMeansTheCurrentOne) {
    const fs::path here = dir_.path() / u8"текущая папка";
    fs::create_directories(here);
    const fs::path before = fs::current_path();
    fs::current_path(here);
    const int code = start(probe_, {"x"}, {});
    fs::current_path(before);
    ASSERT_EQ(code, 0);
    const std::optional<ProbeRun> run = waitForProbe(here);
    ASSERT_TRUE(run);
    EXPECT_TRUE(fs::equivalent(run->workDir, here));
}

TEST_F(PlatformProcess, AStartThatCannotHappenGivesTheSystemsCode) {
    EXPECT_NE(start(dir_ / "missing program", {}, dir_.path()), 0);
    EXPECT_NE(start(probe_, {}, dir_ / "missing folder"), 0);
}

}  // namespace
}  // namespace zor
