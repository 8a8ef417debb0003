// A crash log goes from the temporary folder through the real account client to the
// real development server, once.
#include "account/api_client.h"
#include "support/devserver_process.h"
#include "crash/crash_log.h"
#include "crash/crash_reporter.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace zor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The log names the game's own executable, so the reporter takes it up; every other line carries a
// machine name, an account name, a command-line token, an address, a profile path or a process
// list, and the test later checks that each is gone from the stored report.
const std::string kLog = "Main Module Path: /home/player/Games/zorHollowpeak/hollowpeak.exe\r\n"
                         "Computer Name: HOME-PC\r\n"
                         "Computer User Name: ivan\r\n"
                         "Command Line: hollowpeak.exe -token=abc\r\n"
                         "IP Address\r\n  [ 192.168.0.7 ]\r\n"
                         "Module C:\\Users\\ivan\\AppData\\x.dll\r\n"
                         "Process List\r\nsteam.exe\r\n";

// Lists a folder's entries without throwing. The error_code overload leaves the iterator equal to
// end on failure, so an unreadable or missing folder gives an empty vector.
std::vector<fs::path> storedReports(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path());
    return files;
}

TEST(CrashUploadEndToEnd, ALogArrivesOnceSanitizedAndIsNotSentAfterARestart) {
    test::TempDir home, temp, data, crashes;
    test::ScopedEnv env{"XDG_DATA_HOME", home.path().string()};
    // The test expects the server to store the first report as crash-0001.txt and the second as
    // crash-0002.txt in the given crash folder.
    test::DevServer server({"--user", "ann:secret1", "--crash-dir", crashes.path().string()});
    // The test stops here if the server gave no pin, since every later step reaches it through the
    // client.
    ASSERT_FALSE(server.pin.empty());
    ApiClient client(server.origin + "/api/v1", server.pin, HttpTimeouts{2000, 2000, 5000, 5000});

    CrashReporterSettings settings;
    settings.tempFolders = {temp.path()};
    settings.dataFolder = data.path();
    // A 20 ms cycle and a 100 ms back-off let two refused offers happen well inside the wait
    // loop's limit of 500 × 10 ms = 5 s.
    settings.cycle = 20ms;
    settings.backoff = 100ms;
    const fs::path gameDir = "/home/player/Games/zorHollowpeak";
    // Atomic because the reporter calls upload while the test thread polls this count.
    std::atomic<int> refusedSignedOut{0};
    auto upload = [&](const std::string& report) {
        // The status goes back to the reporter unchanged; a 401 while signed out must make it keep
        // the report and offer it again.
        int status = client.sendCrash(report, "1.1.6");
        if (status == 401) ++refusedSignedOut;
        return status;
    };

    const std::string stored1 = (crashes / "crash-0001.txt").string();
    {
        CrashReporter reporter(settings);
        reporter.start(upload, gameDir);
        // The log is written after start, so the reporter has to find it on a later cycle rather
        // than at start-up.
        test::writeFile(temp / "CT_TEMP_E2E1" / "detaillog.log", kLog);
        // Signed out: the report waits and is offered again after each back-off.
        for (int i = 0; i < 500 && refusedSignedOut < 2; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_GE(refusedSignedOut, 2);
        EXPECT_TRUE(storedReports(crashes.path()).empty());

        UserProfile profile;
        ASSERT_TRUE(client.login("ann", "secret1", "hw", false, profile).ok);
        // After sign-in, the next offer succeeds and the server prints one line naming the stored
        // file, the account and the version.
        EXPECT_EQ(server.nextLine(10000), "crash " + stored1 + " ann 1.1.6");
        // Waits up to 5 s for the sent record, so it is on disk before the reporter is destroyed
        // and the restart reads it.
        for (int i = 0; i < 500 && test::readFile(data / "crash-sent.txt").empty(); ++i)
            std::this_thread::sleep_for(10ms);
    }
    const std::string report = test::readFile(stored1);
    // The server stores the body as received, so it must equal the sanitizer's output byte for
    // byte.
    EXPECT_EQ(report, sanitizeCrashLog(kLog));
    for (const char* secret : {"HOME-PC", "ivan", "player", "token", "192.168", "steam"})
        EXPECT_EQ(report.find(secret), std::string::npos) << secret;
    std::string sent = test::readFile(data / "crash-sent.txt");
    EXPECT_TRUE(sent.starts_with("CT_TEMP_E2E1|")) << sent;
    // One line means the log was recorded as sent exactly once.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), 1);

    // The next start: the old log is still there and a new one appears. Were the old one
    // sent again, it would go first, being first by name.
    {
        // Uses the same data folder, so it reads the sent record written above.
        CrashReporter restarted(settings);
        restarted.start(upload, gameDir);
        test::writeFile(temp / "CT_TEMP_E2E2" / "detaillog.log",
                        "Main Module Path: " + (gameDir / "hollowpeak.exe").string() + "\n2\n");
        EXPECT_EQ(server.nextLine(10000),
                  "crash " + (crashes / "crash-0002.txt").string() + " ann 1.1.6");
    }
    // The user folder in the Unix path is replaced by "*", and the "\n" endings are kept.
    EXPECT_EQ(test::readFile(crashes / "crash-0002.txt"),
              "Main Module Path: /home/*/Games/zorHollowpeak/hollowpeak.exe\n2\n");
    EXPECT_EQ(storedReports(crashes.path()).size(), 2u);
    // A zero exit after SIGTERM means the server shut down without error.
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace zor
