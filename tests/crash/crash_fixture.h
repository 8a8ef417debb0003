// Crash logs in temporary folders, a fake clock and a scripted upload for the crash reporter's
// tests, with the game where this system's crash handler names it.
#pragma once

#include "crash/crash_reporter.h"

#include "support/system_names.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zor::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The game folder the launcher knows, in the player's folder, and the game's program as this
// system's crash handler writes it into a log, in another letter case; then as a report sends
// it, without the player's name.
struct GamePlace {
    fs::path folder;
    std::string logged;
    std::string sanitized;
};
inline const GamePlace& gamePlace() {
    static const GamePlace place{
        userFolderOf("Player") / "Games" / "ZorHollowpeak",
        (userFolderOf("player") / "games" / "zorhollowpeak" / "HOLLOWPEAK.EXE").string(),
        (userFolderOf("*") / "games" / "zorhollowpeak" / "HOLLOWPEAK.EXE").string()};
    return place;
}

// 2024-03-01 12:00:00 UTC plus 123456700 ns, in 100-ns units since 1601.
constexpr std::uint64_t kWritten = 133537680001234567ull;
constexpr const char* kWrittenTicks = "133537680001234567";

// A temporary folder, a data folder, a fake clock and an upload function that answers
// from a script (200 once the script is used up).
struct CrashFixture : ::testing::Test {
    TempDir temp;
    TempDir data;
    fs::path gameDir = gamePlace().folder;
    std::uint64_t clockMs = 1000;
    std::deque<int> answers;
    std::vector<std::string> uploaded;

    CrashReporterSettings settings() {
        CrashReporterSettings s;
        s.tempFolders = {temp.path()};
        s.dataFolder = data.path();
        s.backoff = 60000ms;
        s.nowMs = [this] { return clockMs; };
        return s;
    }
    CrashReporter::Upload upload() {
        return [this](const std::string& report) {
            uploaded.push_back(report);
            if (answers.empty()) return 200;
            int status = answers.front();
            answers.pop_front();
            return status;
        };
    }
    std::unique_ptr<CrashReporter> prepared() {
        auto reporter = std::make_unique<CrashReporter>(settings());
        reporter->prepare(upload(), gameDir);
        return reporter;
    }

    // The game's log, naming its executable in another letter case.
    static std::string gameLog(const std::string& tag) {
        return "Main Module Path : " + gamePlace().logged +
               "\r\n"
               "Computer Name: PC-01\r\nModule: C:\\Users\\Player1\\x.dll\r\nCrash " +
               tag + "\r\n";
    }
    // A log in a crash folder of `tempFolder`, last written at `written`.
    static fs::path writeLogIn(const fs::path& tempFolder, const std::string& folder,
                               const std::string& content, std::uint64_t written = kWritten) {
        fs::path log = tempFolder / folder / "detaillog.log";
        writeFile(log, content);
        EXPECT_TRUE(setWriteTime(log, written));
        return log;
    }
    fs::path writeLog(const std::string& folder, const std::string& content,
                      std::uint64_t written = kWritten) {
        return writeLogIn(temp.path(), folder, content, written);
    }
    // Whether a log in a temp folder of its own is queued for a reporter that knows
    // `gameFolder`; a foreign log is marked done with, so it is never read again.
    void expectQueued(const fs::path& gameFolder, const std::string& log, bool queued) {
        TempDir caseTemp;
        CrashReporterSettings s = settings();
        s.tempFolders = {caseTemp.path()};
        CrashReporter reporter(s);
        reporter.prepare(upload(), gameFolder);
        writeLogIn(caseTemp.path(), "CT_TEMP_1", log);
        reporter.scan();
        reporter.scan();
        EXPECT_EQ(reporter.pendingReports().size(), queued ? 1u : 0u);
        EXPECT_EQ(reporter.isSent(keyOf("CT_TEMP_1", log)), !queued);
    }
    // Rows of that check: the game folder the reporter knows, a log, and whether it is queued.
    struct QueuedCase {
        const char* name;
        fs::path gameFolder;
        std::string log;
        bool queued;
    };
    void expectQueued(const std::vector<QueuedCase>& cases) {
        for (const QueuedCase& c : cases) {
            SCOPED_TRACE(c.name);
            expectQueued(c.gameFolder, c.log, c.queued);
        }
    }
    static std::string keyOf(const std::string& folder, const std::string& content) {
        return folder + "|" + kWrittenTicks + "|" + std::to_string(content.size());
    }
    static std::vector<std::string> pendingKeys(const CrashReporter& reporter) {
        std::vector<std::string> keys;
        for (const auto& [key, report] : reporter.pendingReports()) keys.push_back(key);
        return keys;
    }
};

}  // namespace zor::test
