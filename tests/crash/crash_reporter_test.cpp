// The crash reporter: when a log is stable, which logs are the game's, the queue, the uploads
// and what is remembered. Wine's names and what only a Linux temp folder holds are in posix/.
#include "crash_fixture.h"

#include <algorithm>

namespace zor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test;

// The same rows on both systems, spelled with this system's folders.
TEST_F(CrashFixture, OnlyTheGamesOwnCrashesAreQueued) {
    const fs::path game = gamePlace().folder;
    const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
    // Doubled separators and a . component, as in Games//./ZorHollowpeak, must still match the
    // plain folder.
    const std::string untidy = game.parent_path().string() + separator + separator + "." +
                               separator + game.filename().string();
    const std::string program = (game / "Hollowpeak.exe").string();
    // The game's path below its drive's root, as a Windows name writes it.
    std::string belowRoot = (game / "Hollowpeak.exe").relative_path().string();
    std::replace(belowRoot.begin(), belowRoot.end(), '/', '\\');
    // Only the path on the Main Module Path line counts. It must name the program inside the known
    // folder, in any letter case and on the same drive. A later line naming the game, a missing
    // module line, another drive or an empty game folder all leave the log out.
    expectQueued({
        {"same path, other case", game, "x\r\nMain Module Path: " + gamePlace().logged + "\r\n",
         true},
        {"trailing separator on the game folder", game / "", "Main Module Path: " + program, true},
        {"an untidy game folder", untidy,
         "Main Module Path: " + windowsNameOf(game / "Hollowpeak.exe") + "\n", true},
        {"another program", game,
         "Main Module Path: " + (game.parent_path() / "Other" / "Other.exe").string() + "\n",
         false},
        {"the game's name on a later line", game,
         "Main Module Path: " + (game.parent_path() / "x.exe").string() + "\r\n" + program + "\r\n",
         false},
        {"no module line", game, "Exception 0xC0000005\r\n", false},
        {"the same path on another drive", game, "Main Module Path: Q:\\" + belowRoot + "\r\n",
         false},
        {"no game folder", "", "Main Module Path: " + separator + "Hollowpeak.exe\r\n", false},
    });
}

TEST_F(CrashFixture, OnlyLogFilesInsideCrashFoldersAreLookedAt) {
    auto reporter = prepared();
    const std::string log = gameLog("04");
    writeLog("ct_temp_lower", log);  // the prefix is matched like a Windows name
    writeLog("CT_TEMPX", log);
    writeLog("OTHER_CT_TEMP_1", log);
    writeFile(temp / "CT_TEMP_FILE", log);
    fs::create_directories(temp / "CT_TEMP_NO_LOG");
    fs::create_directories(temp / "CT_TEMP_DIR_LOG" / "detaillog.log");
    // Three scans are more than the two a stable log needs, so any other log that was accepted
    // would be queued by now. The rejected ones lack the underscore, carry the prefix later in the
    // name, are a file rather than a folder, hold no log, or hold a folder named detaillog.log.
    for (int i = 0; i < 3; ++i) reporter->scan();
    EXPECT_EQ(pendingKeys(*reporter), std::vector<std::string>{keyOf("ct_temp_lower", log)});
}

TEST_F(CrashFixture, QueuesALogOnTheSecondScanThatSeesTheSameTimeAndSize) {
    auto reporter = prepared();
    std::string log = gameLog("01");
    writeLog("CT_TEMP_A1B2", log);
    // The first scan only records the log's write time and size.
    reporter->scan();
    EXPECT_TRUE(reporter->pendingReports().empty());
    reporter->scan();
    auto pending = reporter->pendingReports();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].first, keyOf("CT_TEMP_A1B2", log));
    // The report is the sanitized log: carriage returns gone, the computer name blanked and the
    // user folder in both paths replaced by a star.
    EXPECT_EQ(pending[0].second,
              "Main Module Path : " + gamePlace().sanitized +
                  "\n"
                  "Computer Name: (removed)\nModule: C:\\Users\\*\\x.dll\nCrash 01\n");
    reporter->scan();
    EXPECT_EQ(reporter->pendingReports().size(), 1u);  // queued once
}

TEST_F(CrashFixture, ALogStillChangingStartsOver) {
    auto reporter = prepared();
    fs::path path = writeLog("CT_TEMP_GROW", "Main Module Path");
    reporter->scan();
    std::string whole = gameLog("02");
    writeLog("CT_TEMP_GROW", whole);  // same time, new size
    // The size no longer matches the first sighting, so this scan counts as a new first sighting.
    reporter->scan();
    EXPECT_TRUE(reporter->pendingReports().empty());
    ASSERT_TRUE(test::setWriteTime(path, test::kWritten + 10000000));  // same size, 1 s later
    reporter->scan();
    EXPECT_TRUE(reporter->pendingReports().empty());
    // Only now do two scans in a row agree on both time and size.
    reporter->scan();
    EXPECT_EQ(reporter->pendingReports().size(), 1u);
}

TEST_F(CrashFixture, AnEmptyLogIsNeverQueued) {
    auto reporter = prepared();
    writeLog("CT_TEMP_EMPTY", "");
    for (int i = 0; i < 5; ++i) reporter->scan();
    EXPECT_TRUE(reporter->pendingReports().empty());
    // Unlike a foreign log, it is not recorded as sent either.
    EXPECT_FALSE(reporter->isSent(keyOf("CT_TEMP_EMPTY", "")));
}

// A log met twice in one scan is still one report, and still needs two scans to be stable.
TEST_F(CrashFixture, ALogSeenInTwoFoldersIsOneReport) {
    struct Case {
        const char* name;
        bool copyInSecondFolder;  // else the same folder is listed twice
    };
    for (const Case& c : {Case{"one folder listed twice", false}, Case{"a copy in each", true}}) {
        SCOPED_TRACE(c.name);
        TempDir first, second, caseData;
        CrashReporterSettings s = settings();
        // A key holds the crash folder's name, the write time and the size, not the temp folder,
        // so both listings and both copies give one key.
        s.tempFolders = {first.path(), c.copyInSecondFolder ? second.path() : first.path()};
        s.dataFolder = caseData.path();
        const std::string log = gameLog("twice");
        writeLogIn(first.path(), "CT_TEMP_2X", log);
        if (c.copyInSecondFolder) writeLogIn(second.path(), "CT_TEMP_2X", log);
        uploaded.clear();
        CrashReporter reporter(s);
        reporter.prepare(upload(), gameDir);
        reporter.scan();
        EXPECT_TRUE(reporter.pendingReports().empty());
        reporter.scan();
        EXPECT_EQ(pendingKeys(reporter), std::vector<std::string>{keyOf("CT_TEMP_2X", log)});
        // Three cycles, yet that one key is uploaded once and written once to crash-sent.txt.
        for (int i = 0; i < 3; ++i) reporter.runCycle();
        EXPECT_EQ(uploaded.size(), 1u);
        EXPECT_EQ(readFile(caseData / "crash-sent.txt"), keyOf("CT_TEMP_2X", log) + "\n");
    }
}

TEST_F(CrashFixture, AForeignLogIsNeverReadAgain) {
    auto reporter = prepared();
    std::string foreign = "Main Module Path: C:\\Tools\\other.exe\n";
    fs::path path = writeLog("CT_TEMP_F", foreign);
    reporter->scan();
    reporter->scan();
    // Two scans read the log, find another program and record its key as sent.
    ASSERT_TRUE(reporter->isSent(keyOf("CT_TEMP_F", foreign)));
    // Same size and time, but now naming the game: a second reading would queue it.
    std::string game = "Main Module Path:" + gamePlace().logged + "\n";
    // Padding with spaces keeps the size, and writeLog sets the same write time, so the key is
    // unchanged.
    game.resize(foreign.size(), ' ');
    ASSERT_EQ(game.size(), foreign.size());
    writeLog("CT_TEMP_F", game);
    for (int i = 0; i < 3; ++i) reporter->scan();
    EXPECT_TRUE(reporter->pendingReports().empty());
}

TEST_F(CrashFixture, LogsAboveFourMebibytesAreNeverRead) {
    auto reporter = prepared();
    std::string head = gameLog("03");
    // A log of exactly kMaxCrashLogSize bytes is still read; one byte more is skipped, neither
    // queued nor recorded.
    std::string atLimit = head + std::string(kMaxCrashLogSize - head.size(), 'x');
    std::string overLimit = atLimit + "x";
    writeLog("CT_TEMP_AT_LIMIT", atLimit);
    writeLog("CT_TEMP_OVER_LIMIT", overLimit);
    for (int i = 0; i < 3; ++i) reporter->scan();
    EXPECT_EQ(pendingKeys(*reporter), std::vector<std::string>{keyOf("CT_TEMP_AT_LIMIT", atLimit)});
    EXPECT_FALSE(reporter->isSent(keyOf("CT_TEMP_OVER_LIMIT", overLimit)));
}

TEST_F(CrashFixture, ReadsUtf16Logs) {
    auto reporter = prepared();
    const std::string logged = gamePlace().logged;
    std::u16string text = u"Main Module Path: " + std::u16string(logged.begin(), logged.end()) +
                          u"\r\nОшибка: C:\\Users\\Игрок\\x\r\n";
    std::string bytes = "\xFF\xFE";
    // Each UTF-16 unit is written low byte first after the FF FE mark, as a UTF-16LE file holds
    // it.
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    writeLog("CT_TEMP_U16", bytes);
    reporter->scan();
    reporter->scan();
    auto pending = reporter->pendingReports();
    ASSERT_EQ(pending.size(), 1u);
    // Once converted to UTF-8, the report loses its carriage returns and its user folder name like
    // any other log.
    EXPECT_EQ(pending[0].second, "Main Module Path: " + gamePlace().sanitized +
                                     "\n"
                                     "Ошибка: C:\\Users\\*\\x\n");
}

TEST_F(CrashFixture, TransientFailuresHoldTheQueueAndRetryTheSameReportFirst) {
    auto reporter = prepared();
    writeLog("CT_TEMP_1", gameLog("first"));
    writeLog("CT_TEMP_2", gameLog("second"));
    // Only the first upload is answered 500; once the script is used up, the fixture answers 200.
    answers = {500};
    reporter->runCycle();  // first sighting
    EXPECT_TRUE(uploaded.empty());
    reporter->runCycle();  // both queued, the first one refused with 500
    ASSERT_EQ(uploaded.size(), 1u);
    EXPECT_NE(uploaded[0].find("Crash first"), std::string::npos);
    // The back-off in settings is 60000 ms, so 59999 ms later it has not run out, and 1 ms more
    // reaches it exactly.
    clockMs += 59999;
    reporter->runCycle();
    EXPECT_EQ(uploaded.size(), 1u);  // nothing goes out during the back-off
    clockMs += 1;
    reporter->runCycle();
    ASSERT_EQ(uploaded.size(), 2u);
    EXPECT_EQ(uploaded[1], uploaded[0]);
    // A success brings no back-off, so the next cycle sends the second report.
    reporter->runCycle();
    ASSERT_EQ(uploaded.size(), 3u);
    EXPECT_NE(uploaded[2].find("Crash second"), std::string::npos);
    reporter->runCycle();
    EXPECT_EQ(uploaded.size(), 3u);
    EXPECT_TRUE(reporter->pendingReports().empty());
}

TEST_F(CrashFixture, EachStatusEitherBacksOffOrRecordsTheReport) {
    struct Case {
        int status;
        bool recorded;
    };
    // 0, 401, 429 and the 5xx answers hold the report for a retry; 2xx, 3xx and the other 4xx
    // answers record it as done.
    const Case cases[] = {{0, false},   {401, false}, {429, false}, {500, false},
                          {503, false}, {599, false}, {200, true},  {201, true},
                          {400, true},  {404, true},  {413, true},  {302, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        TempDir caseTemp, caseData;
        CrashReporterSettings s = settings();
        s.tempFolders = {caseTemp.path()};
        s.dataFolder = caseData.path();
        CrashReporter reporter(s);
        reporter.prepare(upload(), gameDir);
        writeFile(caseTemp / "CT_TEMP_S" / "detaillog.log", gameLog("s"));
        reporter.scan();
        reporter.scan();
        // writeFile leaves the log its real write time, so the key is taken from the queue rather
        // than built with keyOf.
        std::string key = reporter.pendingReports().at(0).first;
        answers = {c.status};
        uploaded.clear();
        // The first cycle uploads the queued report. After the clock moves by the whole back-off,
        // the second cycle retries a held report, which the used-up script answers 200. The third
        // cycle has nothing left to send.
        reporter.runCycle();
        clockMs += 60000;
        reporter.runCycle();
        reporter.runCycle();
        // A recorded report is never offered again; a held one is offered after the back-off.
        EXPECT_EQ(uploaded.size(), c.recorded ? 1u : 2u);
        EXPECT_EQ(reporter.isSent(key), true);
        EXPECT_EQ(readFile(caseData / "crash-sent.txt"), key + "\n");
        if (c.recorded) {
            // A new reporter reading the same data folder uploads nothing, though the log is still
            // in the temp folder.
            CrashReporter restarted(s);
            restarted.prepare(upload(), gameDir);
            for (int i = 0; i < 3; ++i) restarted.runCycle();
            EXPECT_EQ(uploaded.size(), 1u);
        }
    }
}

TEST_F(CrashFixture, WithoutAnUploadFunctionReportsWait) {
    CrashReporter reporter(settings());
    // With no upload function, cycles still find and queue the log, but they send nothing and
    // write no data file.
    reporter.prepare(nullptr, gameDir);
    writeLog("CT_TEMP_1", gameLog("1"));
    for (int i = 0; i < 3; ++i) reporter.runCycle();
    EXPECT_EQ(reporter.pendingReports().size(), 1u);
    EXPECT_FALSE(fs::exists(data / "crash-sent.txt"));
}

TEST_F(CrashFixture, UploadsOneReportPerCycleInTheOrderQueued) {
    auto reporter = prepared();
    // Queued by three different scans: C, then A, then B.
    writeLog("CT_TEMP_C", gameLog("C"));
    reporter->scan();
    writeLog("CT_TEMP_A", gameLog("A"));
    reporter->scan();
    writeLog("CT_TEMP_B", gameLog("B"));
    reporter->scan();
    // This fourth scan is B's second sighting; C became stable at the second scan and A at the
    // third.
    reporter->scan();
    ASSERT_EQ(reporter->pendingReports().size(), 3u);
    // Each cycle sends exactly one report, in queue order rather than name order.
    for (const char* tag : {"Crash C", "Crash A", "Crash B"}) {
        std::size_t before = uploaded.size();
        reporter->runCycle();
        ASSERT_EQ(uploaded.size(), before + 1);
        EXPECT_NE(uploaded.back().find(tag), std::string::npos) << tag;
    }
}

TEST_F(CrashFixture, SentKeysAreSortedInTheFileAndSurviveARestart) {
    std::string foreign = "Main Module Path: /usr/bin/other\n";
    {
        auto reporter = prepared();
        writeLog("CT_TEMP_B", gameLog("B"));
        writeLog("CT_TEMP_A", gameLog("A"));
        writeLog("CT_TEMP_F", foreign);
        // The first cycle only sights the logs. The second queues both game logs and sends one,
        // and the third sends the other.
        for (int i = 0; i < 4; ++i) reporter->runCycle();
        ASSERT_EQ(uploaded.size(), 2u);
    }
    // The keys are in sorted order, not the order the logs were written or sent, and the foreign
    // log's key is among them.
    EXPECT_EQ(readFile(data / "crash-sent.txt"), keyOf("CT_TEMP_A", gameLog("A")) + "\n" +
                                                     keyOf("CT_TEMP_B", gameLog("B")) + "\n" +
                                                     keyOf("CT_TEMP_F", foreign) + "\n");

    // A new log appears; the old ones stay in the temporary folder.
    writeLog("CT_TEMP_C", gameLog("C"));
    // The restarted reporter reads the file back, so of the four logs only the new one goes out.
    auto restarted = prepared();
    for (int i = 0; i < 4; ++i) restarted->runCycle();
    ASSERT_EQ(uploaded.size(), 3u);
    EXPECT_NE(uploaded[2].find("Crash C"), std::string::npos);
    EXPECT_TRUE(restarted->pendingReports().empty());
}

TEST_F(CrashFixture, AMissingDataFileOrTempFolderIsNoError) {
    CrashReporterSettings s = settings();
    s.tempFolders = {temp / "missing"};
    s.dataFolder = data / "missing";  // cannot be written: the key stays in memory
    CrashReporter reporter(s);
    reporter.prepare(upload(), gameDir);
    reporter.scan();
    // markSent keeps the key in memory although the data folder is absent, and the reporter does
    // not create that folder.
    reporter.markSent("CT_TEMP_X|1|2");
    EXPECT_TRUE(reporter.isSent("CT_TEMP_X|1|2"));
    EXPECT_FALSE(fs::exists(data / "missing"));
}

TEST_F(CrashFixture, TheWorkerUploadsAndStopsPromptly) {
    writeLog("CT_TEMP_1", gameLog("1"));
    writeLog("CT_TEMP_2", gameLog("2"));
    // Atomic because the worker thread counts while this thread polls.
    std::atomic<int> calls{0};
    CrashReporterSettings s = settings();
    s.nowMs = nullptr;
    s.cycle = 20ms;
    auto reporter = std::make_unique<CrashReporter>(s);
    reporter->start([&](const std::string&) { return ++calls, 200; }, gameDir);
    // Polls for at most 500 times 10 ms, five seconds, until both uploads are in.
    for (int i = 0; i < 500 && calls < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(calls, 2);
    // Destroying the reporter stops its worker; the file then holds both keys.
    reporter.reset();
    EXPECT_EQ(readFile(data / "crash-sent.txt"),
              keyOf("CT_TEMP_1", gameLog("1")) + "\n" + keyOf("CT_TEMP_2", gameLog("2")) + "\n");

    // With a cycle of ten minutes the worker sleeps once its first cycle has recorded an
    // upload; shutting down must wake it. The log is queued beforehand for that upload.
    writeLog("CT_TEMP_3", gameLog("3"));
    const std::string third = keyOf("CT_TEMP_3", gameLog("3"));
    s.cycle = 10min;
    reporter = std::make_unique<CrashReporter>(s);
    // With no upload function, the two scans only queue the third log, ready for the first cycle
    // after start.
    reporter->prepare(nullptr, gameDir);
    reporter->scan();
    reporter->scan();
    ASSERT_EQ(reporter->pendingReports().size(), 1u);
    calls = 0;
    reporter->start([&](const std::string&) { return ++calls, 200; }, gameDir);
    for (int i = 0; i < 500 && !reporter->isSent(third); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(reporter->isSent(third));
    EXPECT_EQ(calls, 1);
    // The cycle is ten minutes against a five-second bound, so destruction must cut the worker's
    // sleep short.
    auto began = std::chrono::steady_clock::now();
    reporter.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

}  // namespace
}  // namespace zor
