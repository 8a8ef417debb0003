// Update runs against a loopback content server, working file by file, and around files the
// running game holds.
#include "patcher/patcher.h"

#include "patcher/install_state.h"
#include "platform/file_meta.h"
#include "release_fixture.h"
#include "support/player_rights.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::ReleaseFile;

// Fixture for install runs done file by file. Each test fills `spec`, publishes it to the loopback
// server and runs the patcher in this process.
struct PatcherFiles : test::ReleaseTest {
    // Finds the release file with this path in `spec` and returns the server path of its object,
    // which is named by the SHA-256 of the content. Returns an empty string when no file has that
    // path.
    std::string object(const std::string& path) const {
        for (const ReleaseFile& f : spec.files)
            if (f.path == path) return test::objectPath(sha256Hex(f.content));
        return {};
    }
};

// A first install, then a second run over an unchanged folder.
TEST_F(PatcherFiles, FreshInstallThenAQuickCheckReadsNothing) {
    spec.files = {{"Hollowpeak.exe", test::bytesOf(300000, 1)},
                  {"Data/Maps/a.map", test::bytesOf(70000, 2)},
                  {"Data/empty.cfg", ""},
                  {"user.cfg", "defaults", true}};
    publish();
    runPatcher(true);
    ASSERT_EQ(error(), "");
    EXPECT_EQ(patcher.phase, RunPhase::Done);
    EXPECT_TRUE(test::folderMatches(game, spec));
    EXPECT_EQ(test::readFile(game / ".zor" / "version"), "1.0");
    EXPECT_EQ(patcher.texts().installedVersion, "1.0");
    EXPECT_EQ(patcher.itemsDone, 4);
    // 300000 + 70000 + 0 + 8 ("defaults"): every byte of the four files, the empty one included.
    EXPECT_EQ(patcher.bytesDownloaded, 370008u);
    EXPECT_EQ(patcher.itemsTotal, 0);
    EXPECT_EQ(readIndex(game / ".zor" / "index.json").size(), 4u);
    // An empty file needs no request to be installed.
    EXPECT_EQ(server.count(object("Data/empty.cfg")), 0u);
    EXPECT_TRUE(fs::is_empty(game / ".zor" / "dl"));

    // Resets the request counts, so the checks below see only the second run's requests.
    server.clear();
    test::writeFile(game / "user.cfg", "the player's own choice");
    const fs::path indexFile = game / ".zor" / "index.json";
    // The identity must be nonzero, or the equality check after the second run would prove
    // nothing.
    const std::uint64_t before = test::fileIdentity(indexFile);
    ASSERT_NE(before, 0u);
    runPatcher(true);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(patcher.phase, RunPhase::Done);
    // Nothing changed, so the index is not rewritten (a rewrite is a new file).
    EXPECT_EQ(test::fileIdentity(indexFile), before);
    // user.cfg was rewritten with other bytes, yet nothing is hashed or fetched, and the player's
    // text survives. The file published with the third flag set is left to the player.
    EXPECT_EQ(patcher.bytesToCheck, 0u);
    EXPECT_EQ(patcher.bytesToDownload, 0u);
    EXPECT_EQ(server.count("objects/"), 0u);
    EXPECT_EQ(test::readFile(game / "user.cfg"), "the player's own choice");
}

// Starting from a full install of 1000 to 4000 byte files, the test removes two, damages a third
// and then runs a check without install.
TEST_F(PatcherFiles, CheckOnlyRunCountsWhatIsMissingAndTouchesNothing) {
    spec.files = {{"a.pak", test::bytesOf(1000, 1)},
                  {"b.pak", test::bytesOf(2000, 2)},
                  {"c.pak", test::bytesOf(3000, 3)},
                  {"d.pak", test::bytesOf(4000, 4)}};
    publish();
    runPatcher(true);
    ASSERT_EQ(error(), "");
    fs::remove(game / "a.pak");
    fs::remove(game / "b.pak");
    std::string damaged = test::bytesOf(3000, 99);
    test::writeFile(game / "c.pak", damaged);  // same size, new write time: hashed
    server.clear();

    runPatcher(false);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(patcher.phase, RunPhase::Done);
    // a, b and c: two are missing and one has a new digest. d is still whole.
    EXPECT_EQ(patcher.itemsTotal, 3);
    // 1000 + 2000 + 3000: the two missing files plus the damaged one, each counted at its
    // published size.
    EXPECT_EQ(patcher.bytesToDownload, 6000u);
    // Only c.pak is hashed. Its write time changed, while d.pak's size and time still match the
    // index.
    EXPECT_EQ(patcher.bytesToCheck, 3000u);
    EXPECT_EQ(patcher.bytesChecked, 3000u);
    EXPECT_EQ(server.count("objects/"), 0u);
    EXPECT_FALSE(fs::exists(game / "a.pak"));
    EXPECT_EQ(test::readFile(game / "c.pak"), damaged);

    // A full check hashes every present file again.
    runPatcher(false, true);
    // 3000 for c.pak plus 4000 for d.pak. The removed a and b have nothing to hash.
    EXPECT_EQ(patcher.bytesToCheck, 7000u);
    EXPECT_EQ(patcher.itemsTotal, 3);
}

// A server that answers 503, then two manifests the run must refuse. Each failure leaves the phase
// Failed, and a later good run recovers.
TEST_F(PatcherFiles, ManifestFailuresEndTheRunWithTheirTexts) {
    spec.files = {{"a.pak", "a"}};
    publish();
    server.setHook([](const loopback::Request&, const test::Files&) {
        loopback::Response busy;
        busy.status = 503;
        return busy;
    });
    runPatcher(true);
    EXPECT_EQ(error(), "манифест недоступен (HTTP 503)");
    EXPECT_EQ(patcher.phase, RunPhase::Failed);
    // A 503 is asked three times in all before the run gives up.
    EXPECT_EQ(server.count("manifest.json"), 3u);

    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {R"({"launch":{},"files":[]})", "лоадер устарел: скачайте новый"},
        {R"({"format":1,"launch":{},"files":[{"p":"../evil","s":1,"h":")" + std::string(64, 'a') +
             "\"}]}",
         "повреждённый манифест"},
    };
    for (const Case& c : cases) {
        server.setHook([&](const loopback::Request&, const test::Files&) {
            loopback::Response answer;
            answer.body = c.body;
            return answer;
        });
        runPatcher(true);
        EXPECT_EQ(error(), c.error);
        EXPECT_EQ(patcher.phase, RunPhase::Failed);
    }
    // `dir` is the parent of the game folder, so "../evil" would have landed there.
    EXPECT_FALSE(fs::exists(dir / "evil"));

    // A new start after a failure clears the error and the counters.
    server.setHook({});
    runPatcher(true);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(patcher.phase, RunPhase::Done);
}

// Port 1 on loopback normally has no listener, so no HTTP status ever comes. The error must then
// be the transport's own text, not an HTTP one.
TEST_F(PatcherFiles, NoServerGivesTheTransportText) {
    patcher.start(game, "https://127.0.0.1:1/cdn", "", true, false);
    patcher.wait();
    EXPECT_EQ(patcher.phase, RunPhase::Failed);
    EXPECT_NE(error(), "");
    EXPECT_EQ(error().find("HTTP"), std::string::npos);
}

// Files absent from version 1.1 are removed by an install run, even one made read-only. A
// check-only run removes nothing.
TEST_F(PatcherFiles, FilesThatLeftTheReleaseAreRemoved) {
    spec.files = {{"keep.pak", "keep"}, {"old.pak", "old"}, {"Data/ro.pak", "read-only"}};
    publish();
    runPatcher(true);
    ASSERT_EQ(error(), "");
    fs::permissions(game / "Data" / "ro.pak", fs::perms::owner_read);
    spec.version = "1.1";
    spec.files = {{"keep.pak", "keep"}, {"new.pak", "new"}};
    publish();
    runPatcher(false);  // a check never removes
    EXPECT_TRUE(fs::exists(game / "old.pak"));
    runPatcher(true);
    ASSERT_EQ(error(), "");
    // The expected list is in this order: Data/ro.pak before old.pak.
    EXPECT_EQ(patcher.removedFiles(), (std::vector<std::string>{"Data/ro.pak", "old.pak"}));
    EXPECT_FALSE(fs::exists(game / "old.pak"));
    EXPECT_FALSE(fs::exists(game / "Data" / "ro.pak"));
    EXPECT_TRUE(test::folderMatches(game, spec));
    InstallIndex index = readIndex(game / ".zor" / "index.json");
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(index.count("old.pak"), 0u);
}

// A planted index entry points outside the game folder. Its recorded size of 7 equals the length
// of "keep me", yet the file stays and the entry is dropped from the index.
TEST_F(PatcherFiles, IndexEntriesOutsideTheFolderAreNeverDeleted) {
    spec.files = {{"a.pak", "a"}};
    publish();
    test::writeFile(dir / "victim.txt", "keep me");
    fs::create_directories(game / ".zor");
    InstallIndex hostile{{"../victim.txt", {7, 1, std::string(64, 'a')}}};
    ASSERT_TRUE(writeIndex(game / ".zor" / "index.json", hostile));
    runPatcher(true);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(test::readFile(dir / "victim.txt"), "keep me");
    EXPECT_EQ(readIndex(game / ".zor" / "index.json").count("../victim.txt"), 0u);
    EXPECT_TRUE(patcher.removedFiles().empty());
}

// 102760448 bytes is 98 × 1048576, which the text shows as 98.0. The run still refuses with 100
// MiB reported free, and it refuses before any object is requested.
TEST_F(PatcherFiles, NotEnoughFreeSpaceRefusesBeforeDownloading) {
    // The manifest may name sizes the test never has to produce.
    test::writeFile(cdn / "manifest.json",
                    R"({"format":1,"launch":{},"files":[{"p":"big.pak","s":102760448,"h":")" +
                        std::string(64, 'b') + R"("}]})");
    patcher.options.freeSpace = [](const fs::path&) {
        return std::optional<std::uint64_t>(100ull << 20);
    };
    runPatcher(true);
    EXPECT_EQ(error(), "мало места на диске: нужно 98.0 МБ, свободно 100.0 МБ");
    EXPECT_EQ(patcher.phase, RunPhase::Failed);
    EXPECT_EQ(server.count("objects/"), 0u);
}

// Every request for Data/b.pak's object gets 5000 other bytes, so its digest never matches.
TEST_F(PatcherFiles, ObjectServedWrongThreeTimesFailsWithoutSleeping) {
    spec.files = {{"a.pak", test::bytesOf(5000, 1)}, {"Data/b.pak", test::bytesOf(5000, 2)}};
    publish();
    const std::string bad = object("Data/b.pak");
    server.setHook([&](const loopback::Request& r, const test::Files& files) {
        loopback::Response answer = files(r);
        if (r.target.find(bad) != std::string::npos) {
            answer.file.clear();
            answer.body = test::bytesOf(5000, 3);
        }
        return answer;
    });
    // With a retry delay of a minute, a sleep between mismatched attempts would stall the test.
    patcher.options.fileRetryMs = 60000;  // would show as a hang if a mismatch slept
    runPatcher(true);
    EXPECT_EQ(error(), "файл повреждён при загрузке: Data/b.pak");
    EXPECT_EQ(server.count(bad), 3u);
    EXPECT_FALSE(fs::exists(game / "Data" / "b.pak"));
    // No partial download of the bad object may be left behind.
    EXPECT_FALSE(fs::exists(partFileOf(spec.files[1].content)));
    // a.pak may or may not have been placed before the failure. If it exists, it must be whole.
    EXPECT_EQ(fs::exists(game / "a.pak") ? test::readFile(game / "a.pak") : spec.files[0].content,
              spec.files[0].content);
    // The version file stays empty, so the failed run does not count as an installed release.
    EXPECT_EQ(test::readFile(game / ".zor" / "version"), "");
}

// The first plain object request is cut off after 300000 of its 600000 bytes. The second must
// carry a Range past byte 0.
TEST_F(PatcherFiles, DroppedConnectionResumesFromWhatArrived) {
    spec.files = {{"big.pak", test::bytesOf(600000, 1)}};
    publish();
    std::atomic<int> calls{0};
    server.setHook([&](const loopback::Request& r, const test::Files& files) {
        loopback::Response answer = files(r);
        if (r.target.find("objects/") != std::string::npos && !r.target.ends_with(".zst") &&
            calls++ == 0)
            answer.dropAfter = 300000;
        return answer;
    });
    runPatcher(true);
    ASSERT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
    auto requests = server.requestsFor("objects/");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "");
    std::string range = requests[1].header("Range");
    EXPECT_EQ(range.rfind("bytes=", 0), 0u) << range;
    EXPECT_NE(range, "bytes=0-");
    // The total stays at 600000, so bytes that arrived before the drop are not counted twice.
    EXPECT_EQ(patcher.bytesDownloaded, 600000u);
}

// Each case leaves a download file for f.pak's object, then runs an install. The case records how
// many object requests follow and the Range header of the first one.
TEST_F(PatcherFiles, LeftoverDownloadFilesAreResumedReplacedOrUsed) {
    const std::string content = test::bytesOf(1000, 7);
    spec.files = {{"f.pak", content}};
    publish();
    struct Case {
        const char* name;
        std::string leftover;
        std::size_t requests;
        std::string range;
        bool ignoreRange = false;
    } cases[] = {
        {"resumed", content.substr(0, 600), 1, "bytes=600-"},
        // The bytes already there count in the digest: a wrong start means a fresh download.
        {"resumed from wrong bytes", test::bytesOf(600, 8), 2, "bytes=600-"},
        {"server ignores the range", content.substr(0, 600), 1, "bytes=600-", true},
        {"longer than the object", content + "xx", 1, ""},
        {"complete", content, 0, ""},
        {"complete but wrong", test::bytesOf(1000, 8), 1, ""},
    };
    for (const Case& c : cases) {
        fs::remove_all(game);
        test::writeFile(partFileOf(content), c.leftover);
        server.clear();
        // With ignoreRange, both spellings of the Range header are stripped, so the server sends
        // the whole object. The run must then replace the leftover rather than append to it.
        server.setHook([&](const loopback::Request& r, const test::Files& files) {
            if (!c.ignoreRange) return files(r);
            loopback::Request whole = r;
            std::erase_if(whole.headers,
                          [](auto& h) { return h.first == "Range" || h.first == "range"; });
            return files(whole);
        });
        runPatcher(true);
        EXPECT_EQ(error(), "") << c.name;
        EXPECT_EQ(test::readFile(game / "f.pak"), content) << c.name;
        // The count is 1000 in every case, even when bytes came from the leftover or no request
        // was made.
        EXPECT_EQ(patcher.bytesDownloaded, 1000u) << c.name;
        auto requests = server.requestsFor("objects/");
        ASSERT_EQ(requests.size(), c.requests) << c.name;
        if (c.requests) {
            EXPECT_EQ(requests[0].header("Range"), c.range) << c.name;
        }
    }
}

// A read-only file in the target's place is still replaced with the new content.
TEST_F(PatcherFiles, ReadOnlyTargetIsReplaced) {
    spec.files = {{"ro.pak", "new content"}};
    publish();
    test::writeFile(game / "ro.pak", "old");
    fs::permissions(game / "ro.pak", fs::perms::owner_read);
    runPatcher(true);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(test::readFile(game / "ro.pak"), "new content");
}

// The index is written in snapshots while the run goes on. The held request for "last" keeps the
// run open after the other 60 new files.
TEST_F(PatcherFiles, IndexIsWrittenEveryFiftyFiles) {
    // Files recorded before the run stay in every index written during it.
    for (int i = 0; i < 5; ++i)
        spec.files.push_back({"old" + std::to_string(i), test::bytesOf(50, i)});
    publish();
    runPatcher(true);
    ASSERT_EQ(error(), "");
    for (int i = 0; i < 60; ++i)
        spec.files.push_back({"f" + std::to_string(i), test::bytesOf(100, i)});
    spec.files.push_back({"last", "held back"});
    spec.version = "1.1";
    publish();
    // Shared with the server's thread, which may still hold a request if the test stops early.
    auto release = std::make_shared<std::atomic<bool>>(false);
    const std::string held = object("last");
    server.setHook([release, held](const loopback::Request& r, const test::Files& files) {
        if (r.target.find(held) != std::string::npos)
            test::eventually([&] { return release->load(); });
        return files(r);
    });
    // A snapshot due after 50 files waits out the spacing, even with no file placed after it.
    patcher.options.indexSpacingMs = 300;
    // The held request must outlast a slow unpack (a Windows program under Wine), not time out.
    patcher.options.http.receiveMs = 60000;
    const auto started = std::chrono::steady_clock::now();
    patcher.start(game, server.url(), server.pin(), true, false);
    // 55 entries means the 5 earlier files plus the first snapshot of 50 new ones.
    EXPECT_TRUE(
        test::eventually([&] { return readIndex(game / ".zor" / "index.json").size() >= 55; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_EQ(readIndex(game / ".zor" / "index.json").count("old4"), 1u);
    EXPECT_FALSE(fs::exists(game / "last"));
    *release = true;
    patcher.wait();
    EXPECT_EQ(error(), "");
    // 5 earlier files + 60 new + "last" = 66.
    EXPECT_EQ(readIndex(game / ".zor" / "index.json").size(), 66u);
}

// Eight files share one content. The hook counts requests for that object that overlap in time,
// and each request is stretched to 20 ms so that overlaps would show.
TEST_F(PatcherFiles, SameContentIsNeverFetchedByTwoWorkersAtOnce) {
    const std::string shared = test::bytesOf(200000, 5);
    for (int i = 0; i < 8; ++i) spec.files.push_back({"copy" + std::to_string(i) + ".pak", shared});
    spec.files.push_back({"other.pak", "other"});
    publish();
    std::mutex lock;
    int inFlight = 0;
    int most = 0;
    server.setHook([&](const loopback::Request& r, const test::Files& files) {
        bool sharedObject = r.target.find(sha256Hex(shared)) != std::string::npos;
        if (sharedObject) {
            std::lock_guard guard(lock);
            most = std::max(most, ++inFlight);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (sharedObject) {
            std::lock_guard guard(lock);
            --inFlight;
        }
        return files(r);
    });
    runPatcher(true);
    EXPECT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
    EXPECT_EQ(most, 1);
    // The eight copies plus other.pak each count as one item done.
    EXPECT_EQ(patcher.itemsDone, 9);
}

// Files the running game holds, seen by an install run as the player.
struct PatcherFilesInUse : test::ReleaseTest {
    // The install by patcher_child: a process of its own, since this one runs the server's
    // threads. Its phase, error and removed files, one line each.
    std::string runAsPlayer() {
        // The temporary folder is handed to the player, so the child that gave up root's rights
        // can write the game folder and the report.
        test::handToPlayer(dir.path());
        const fs::path report = dir / "child-report.txt";
        const test::ProcessHandle child = test::spawnProgram(
            test::patcherChild(), {game.string(), server.url(), server.pin(), "--as-player"}, {},
            report);
        // The child is expected to exit with code 0 within 60 seconds. Its standard output goes to
        // the report file.
        EXPECT_EQ(test::waitExit(child, 60000), 0);
        std::string lines;
        std::istringstream in(test::readFile(report));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows' text mode
            // Keeps only the child's "child ..." lines and drops the prefix, so a result reads
            // like "phase 3\nerror \n".
            if (line.rfind("child ", 0) == 0) lines += line.substr(6) + "\n";
        }
        return lines;
    }
    // Matches the child's "child phase %d" line once the prefix is stripped.
    static std::string phaseLine(RunPhase phase) {
        return "phase " + std::to_string(static_cast<int>(phase)) + "\n";
    }
};

// A file that left the release is held open by a running program while the player's run tries to
// remove it.
TEST_F(PatcherFilesInUse, AFileThatCannotBeRemovedIsListedWithItsCode) {
    spec.files = {{"keep.pak", "keep"}, {"Data/held.pak", "held"}};
    publish();
    runPatcher(true);
    ASSERT_EQ(error(), "");
    spec.files = {{"keep.pak", "keep"}};
    publish();
    test::FileInUse running(game / "Data" / "held.pak");
    ASSERT_TRUE(running.held());
    // Not a failure: the run completes and only lists the file, with the system's code.
    EXPECT_EQ(runAsPlayer(), phaseLine(RunPhase::Done) + "error \nremoved Data/held.pak " +
                                 "(не удалён: " + std::to_string(test::fileInUseCode()) + ")\n");
    // The entry leaves the index even though the file stays on disk.
    EXPECT_EQ(readIndex(game / ".zor" / "index.json").count("Data/held.pak"), 0u);
    EXPECT_TRUE(fs::exists(game / "Data" / "held.pak"));
}

// The target is held while the run as the player tries to replace it. The run fails, but the
// verified download stays in dl.
TEST_F(PatcherFilesInUse, TargetThatCannotBeReplacedKeepsTheVerifiedDownload) {
    spec.files = {{"Data/x.pak", "new content"}};
    publish();
    test::writeFile(game / "Data" / "x.pak", "old content");
    {
        test::FileInUse running(game / "Data" / "x.pak");
        ASSERT_TRUE(running.held());
        EXPECT_EQ(runAsPlayer(), phaseLine(RunPhase::Failed) +
                                     "error не удалось заменить Data/x.pak (игра запущена?)\n");
    }
    EXPECT_EQ(test::readFile(partFileOf("new content")), "new content");
    EXPECT_EQ(test::readFile(game / "Data" / "x.pak"), "old content");
    // Exactly one object request was made: the download completed before the replace failed.
    EXPECT_EQ(server.count("objects/"), 1u);

    // Once the game is gone, the next run moves the download into place without fetching it.
    runPatcher(true);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(test::readFile(game / "Data" / "x.pak"), "new content");
    // Still one: the second run reused the kept download and made no new request.
    EXPECT_EQ(server.count("objects/"), 1u);
}

}  // namespace
}  // namespace zor
