/*
 * Checks the crash log text helpers against tables of inputs and expected outputs.
 * sanitizeCrashLog rewrites a log line by line: it blanks personal fields, collapses address
 * lists, cuts the report at a process list and puts a star in place of user names in Windows, Wine
 * and Unix paths. logToUtf8 takes UTF-16LE by its byte order mark, keeps valid UTF-8 and reads
 * anything else through the system code page. trimLine is checked last.
 */
#include "crash/crash_log.h"

#include "crash_fixture.h"
#include "support/system_names.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zor {
namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(ZOR_TEST_DATA_DIR) / "crash";

struct SanitizeCase {
    const char* name;
    std::string in;
    std::string out;
};

// These rows pin the line rules. Every output line ends in a bare line feed, and an input without
// one gains it. A line that trims to IP Address or Mac Address keeps its text, and the bracket
// lines after it become one tab-indented (removed) line, so an empty line ends the list. A line
// that trims to Process List is replaced, with all that follows it, by an empty line and one
// marker line.
TEST(SanitizeCrashLog, AppliesTheLineRules) {
    const SanitizeCase cases[] = {
        {"empty", "", ""},
        {"last line without a line feed", "a\r\nb", "a\nb\n"},
        {"blank lines kept", "\n\r\n", "\n\n"},
        {"address list dropped up to the next other line",
         "IP Address\n  [ 10.0.0.2 ]\n\t[ ::1 ]\nHost\n", "IP Address\n\t[ (removed) ]\nHost\n"},
        {"mac list, line kept as read", "  Mac Address \r\n[ AA-BB ]\n",
         "  Mac Address \n\t[ (removed) ]\n"},
        {"an empty line ends the address list", "IP Address\n\n[ 10.0.0.2 ]\n",
         "IP Address\n\t[ (removed) ]\n\n[ 10.0.0.2 ]\n"},
        {"a bracket line without a list stays", "[ 10.0.0.2 ]\n", "[ 10.0.0.2 ]\n"},
        {"IP Address with more text is an ordinary line", "IP Address: 10.0.0.2\n",
         "IP Address: 10.0.0.2\n"},
        {"computer name", "Computer Name: PC-01\n", "Computer Name: (removed)\n"},
        {"computer user name keeps leading blanks", "  Computer User Name : ivan\n",
         "  Computer User Name : (removed)\n"},
        {"command line without a colon", "Command Line\n", " (removed)\n"},
        {"command line cut at its first colon", "Command Line: \"C:\\Games\\a.exe\" -t=1\n",
         "Command Line: (removed)\n"},
        {"process list ends the report", "a\n  Process List\t\nsecret.exe\nIP Address\n",
         "a\n\n(process list and environment removed)\n"},
        {"process list with more words is kept", "Process List of 3 items\n",
         "Process List of 3 items\n"},
        {"user folder, any case", "Module: c:\\USERS\\Player2\\game\\x.dll\n",
         "Module: c:\\USERS\\*\\game\\x.dll\n"},
        {"user name ends at ]", "D:\\users\\Player1]", "D:\\users\\*]\n"},
        {"user name to the end of the line", "Path C:\\Users\\Player1\r\n", "Path C:\\Users\\*\n"},
        {"two paths on one line", "C:\\Users\\a\\x;C:\\Users\\b\\y\n",
         "C:\\Users\\*\\x;C:\\Users\\*\\y\n"},
        {"no name after the folder", "C:\\Users\\\\x C:\\Users\\]\n",
         "C:\\Users\\\\x C:\\Users\\]\n"},
        {"Cyrillic user name", "C:\\Users\\\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\\Desktop\n",
         "C:\\Users\\*\\Desktop\n"},
        {"not a drive", "1:\\Users\\bob\\x\n", "1:\\Users\\bob\\x\n"},
        {"Wine's home folder, any case", "Main Module Path: z:\\HOME\\Ivan\\Games\\x.exe\n",
         "Main Module Path: z:\\HOME\\*\\Games\\x.exe\n"},
        {"Unix home folder", "HOME=/home/ivan.petrov/.local\n", "HOME=/home/*/.local\n"},
        {"Unix user name ends at ] or the line's end", "[/home/ivan] /home/ivan\r\n",
         "[/home/*] /home/*\n"},
        {"no name after /home/", "/home//x\n", "/home//x\n"},
        {"every form on one line, in order", "Z:\\home\\a\\x /home/b/y C:\\Users\\c\\z /home/d\n",
         "Z:\\home\\*\\x /home/*/y C:\\Users\\*\\z /home/*\n"},
        {"a Unix head inside a removed name", "C:\\Users\\a/home/b/c\\x\n", "C:\\Users\\*\\x\n"},
        {"a Windows head inside a removed name", "/home/Z:\\home\\b/x\n", "/home/*/x\n"},
    };
    // In paths, a letter drive followed by Users or home in any case, or a bare /home/, starts a
    // name, which becomes a star. A Windows name runs to the next backslash and a Unix name to the
    // next slash; either also ends at ] or at the line's end. An empty name stays as it is, and a
    // head inside a replaced name is swallowed with it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitizeCrashLog(c.in), c.out);
    }
}

TEST(SanitizeCrashLog, RemovesEveryKindOfPersonalLineFromARealLog) {
    std::string log = test::readFile(kData / "personal.log");
    ASSERT_FALSE(log.empty());
    std::string report = sanitizeCrashLog(log);
    EXPECT_EQ(report, test::readFile(kData / "personal.sanitized.log"));
    for (const char* secret :
         {"ivan", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "GAMING-RIG", "token", "192.168", "fe80",
          "4C-ED", "explorer.exe", "Telegram", "USERNAME", "\r"}) {
        EXPECT_EQ(report.find(secret), std::string::npos) << secret;
    }
}

// The two million letters run from the Users folder to the next backslash and still collapse to
// one star. The input has no final line feed, so the output gains one.
TEST(SanitizeCrashLog, SurvivesAHugeUserName) {
    // A very long match must not exhaust the stack of the reporter's thread.
    std::string line = "C:\\Users\\" + std::string(2'000'000, 'a') + "\\x.dll";
    EXPECT_EQ(sanitizeCrashLog(line), "C:\\Users\\*\\x.dll\n");
}

TEST(LogToUtf8, DetectsTheEncoding) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
        bool cp1251 = false;  // read through the code page, taken as Windows-1251
    };
    // In the UTF-16LE rows the mark and any final odd byte are dropped, so FF FE 41 00 42 gives
    // only A, and a high and a low surrogate join into one four-byte sequence. The last three rows
    // show that overlong, surrogate and truncated UTF-8 send the bytes through the code page.
    const Case cases[] = {
        {"empty", "", ""},
        {"ASCII", "Main Module Path: x\n", "Main Module Path: x\n"},
        {"UTF-8 with its BOM kept", "\xEF\xBB\xBF\xD0\x9F", "\xEF\xBB\xBF\xD0\x9F"},
        {"UTF-16LE", std::string("\xFF\xFEM\0\x1F\x04\n\0", 8), "M\xD0\x9F\n"},
        {"UTF-16LE with an odd trailing byte",
         std::string("\xFF\xFE"
                     "A\0B",
                     5),
         "A"},
        {"UTF-16LE surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        {"UTF-16LE BOM alone", "\xFF\xFE", ""},
        {"Windows-1251 Cyrillic", "\xCF\xF0\xE8\xE2\xE5\xF2 \xB8\xA8",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD1\x91\xD0\x81", true},
        {"Windows-1251 punctuation", "\x96\x85\xB9", "\xE2\x80\x93\xE2\x80\xA6\xE2\x84\x96", true},
        {"undefined byte of the code page", "a\x98z", "a\xEF\xBF\xBDz", true},
        {"overlong UTF-8 is not UTF-8", "\xC0\xAF", "\xD0\x90\xD0\x87", true},
        {"encoded surrogate is not UTF-8", "\xED\xA0\x80", "\xD0\xBD\xC2\xA0\xD0\x82", true},
        {"cut UTF-8 sequence is not UTF-8", "ok\xD0", "ok\xD0\xA0", true},
    };
    // Those rows hold where the code page is Windows-1251: always on Linux, on Windows only on
    // a Russian system (not in a Wine prefix of another locale).
    const bool cp1251 = test::ansiCodePage() == 1251;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cp1251 && !cp1251) {
            EXPECT_NE(logToUtf8(c.in), c.in);  // still read through the code page
            continue;
        }
        EXPECT_EQ(logToUtf8(c.in), c.out);
    }
}

// trimLine strips spaces, tabs and carriage returns from both ends, so a line of nothing else
// becomes empty.
TEST(CrashText, Trim) {
    EXPECT_EQ(trimLine(" \t Process List\r \t"), "Process List");
    EXPECT_EQ(trimLine(" \r\t "), "");
    EXPECT_EQ(trimLine("\na\n"), "\na\n");  // line feeds are not blanks here
}

}  // namespace
}  // namespace zor
