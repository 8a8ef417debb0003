// The Windows command line: how arguments are quoted so that the started program's runtime
// splits them back as they were sent, and the start through the shell's elevation prompt.
#include "platform/process.h"
#include "platform/win32/process_win32.h"

#include "../probe_run.h"
#include "support/wine.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

namespace zor {
namespace {

namespace fs = std::filesystem;

// The words CommandLineToArgvW finds in `line`, in UTF-16.
std::vector<std::wstring> splitByShell(const std::wstring& line) {
    // On failure CommandLineToArgvW returns null and the helper gives an empty list, which can
    // never equal an expected list since that always starts with the program.
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(line.c_str(), &count);
    if (!words) return {};
    // Each word is copied into a wstring before LocalFree releases the one block holding both the
    // pointer array and the strings.
    std::vector<std::wstring> out(words, words + count);
    LocalFree(words);
    return out;
}

// The expected words are each UTF-8 argument converted through the test's path helper, so Cyrillic
// arguments compare in the same UTF-16 the splitter returns.
std::vector<std::wstring> widened(const std::vector<std::string>& args) {
    std::vector<std::wstring> out;
    for (const std::string& arg : args) out.push_back(test::pathOfUtf8(arg).native());
    return out;
}

// Each case is checked three ways: the argument text alone, the whole line with the quoted program
// in front, and that line split back into the program followed by the arguments.
TEST(Win32CommandLine, ArgumentsAreQuotedOnlyWhereNeededAndSplitBackAsSent) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::wstring text;
    } cases[] = {
        {"none", {}, L""},
        {"plain words", {"/token", "0123abcd"}, L"/token 0123abcd"},
        {"empty", {"", "x"}, L"\"\" x"},
        {"blanks and tabs", {"two words", "\ttab"}, L"\"two words\" \"\ttab\""},
        {"quotes", {"say \"hi\"", "\""}, L"\"say \\\"hi\\\"\" \"\\\"\""},
        {"a backslash before a quote", {"a\\\"b"}, L"\"a\\\\\\\"b\""},
        {"a folder with a blank and a last backslash",
         {"C:\\Games\\zor Hollowpeak\\"},
         L"\"C:\\Games\\zor Hollowpeak\\\\\""},
        {"backslashes without blanks stay as they are",
         {"end\\", "\\\\server\\share"},
         L"end\\ \\\\server\\share"},
        {"Cyrillic", {"Игрок", "папка с пробелом"}, L"Игрок \"папка с пробелом\""},
    };
    // The program path has a blank and Cyrillic, so it must be quoted and widened correctly for
    // the first split word to equal program.native().
    const fs::path program = L"C:\\Program Files\\Zorvane\\игра.exe";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::argumentsText(c.args), c.text);
        const std::wstring line = platform::commandLineOf(program, c.args);
        // The program is quoted even with no arguments, so the "none" case gives the quoted
        // program followed by a single blank.
        EXPECT_EQ(line, L"\"" + program.native() + L"\" " + c.text);
        std::vector<std::wstring> expected = widened(c.args);
        expected.insert(expected.begin(), program.native());
        EXPECT_EQ(splitByShell(line), expected);
    }
}

using Win32Elevation = test::ProbeTest;

// The elevated start hands the same arguments and folder to the shell. Wine starts it
// without a prompt, Windows asks first, so only Wine can run this unattended.
TEST_F(Win32Elevation, TheShellStartGetsTheArgumentsAndTheFolder) {
    if (!test::underWine()) GTEST_SKIP() << "Windows would show the elevation prompt";
    // "a b\\" needs quotes and its trailing backslash doubled, and the empty argument must travel
    // as "" rather than vanish.
    const std::vector<std::string> args = {"/token", "a b\\", "Игрок", "", "say \"hi\""};
    const fs::path workDir = dir_.path() / u8"папка игры";
    fs::create_directories(workDir);
    ASSERT_EQ(platform::startElevated(probe_, args, workDir), 0);
    const std::optional<test::ProbeRun> run = test::waitForProbe(workDir);
    ASSERT_TRUE(run) << "the probe left no record in its working folder";
    EXPECT_EQ(run->args, args);
    EXPECT_TRUE(fs::equivalent(run->workDir, workDir)) << test::utf8Of(run->workDir);
    // A program that does not exist gives a nonzero result.
    EXPECT_NE(platform::startElevated(dir_ / "missing.exe", {}, workDir), 0);
}

TEST(Win32Programs, FoundInPathWithOrWithoutTheirExtension) {
    test::TempDir dir;
    const fs::path first = dir / "first";
    const fs::path second = dir / "second with a blank";
    test::writeFile(second / "tool.exe", "MZ");
    test::writeFile(second / "script.cmd", "@echo off");
    // A folder named tool.exe in the first PATH entry must be passed over, so the search reaches
    // the second entry.
    fs::create_directories(first / "tool.exe");  // a folder is no program
    // The empty entry between ";;" and the quoted folder with a blank must both be handled for the
    // second folder to be searched.
    test::ScopedEnv path("PATH", test::utf8Of(first) + ";;\"" + test::utf8Of(second) + "\"");
    // A bare "tool" resolves to tool.exe, but a bare "script" does not reach script.cmd; a name
    // that is not found gives an empty path.
    const struct {
        const char* name;
        fs::path found;
    } cases[] = {
        {"tool", second / "tool.exe"},
        {"tool.exe", second / "tool.exe"},
        {"script.cmd", second / "script.cmd"},
        {"script", {}},
        {"missing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::findInPath(c.name), c.found);
    }
}

}  // namespace
}  // namespace zor
