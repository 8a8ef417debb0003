// Interruptions of update runs: cancellation at each stage, the launcher killed at random
// moments. Each ends with whole files and a run that completes. Those staged with POSIX
// things (a pipe that holds a reader, a file size limit) are in posix/.
#include "patcher/patcher.h"

#include "patcher/install_state.h"
#include "patcher/part_plan.h"
#include "release_fixture.h"

#include <gtest/gtest.h>

#include "support/process.h"

#include <cstdlib>

namespace zor {
namespace {

namespace fs = std::filesystem;

struct PatcherFaults : test::ReleaseTest {
    // A server that sends part of each matching answer and then nothing.
    void stallOn(const std::string& what) {
        server.setHook([what](const loopback::Request& r, const test::Files& files) {
            loopback::Response answer = files(r);
            if (r.target.find(what) != std::string::npos) answer.stallAfter = 2000;
            return answer;
        });
    }
};

TEST_F(PatcherFaults, CancelWhileDownloadingFilesThenResume) {
    spec.files = {{"a.pak", test::bytesOf(400000, 1)}, {"b.pak", test::bytesOf(5000, 2)}};
    publish();
    stallOn(test::objectPath(sha256Hex(spec.files[0].content)));
    startPatcher();
    ASSERT_TRUE(test::eventually(
        [&] { return server.count(test::objectPath(sha256Hex(spec.files[0].content))) == 1; }));
    EXPECT_EQ(patcher.phase, RunPhase::Downloading);
    patcher.cancelRequested = true;
    patcher.wait();
    EXPECT_EQ(error(), "отменено");
    EXPECT_FALSE(fs::exists(game / "a.pak"));
    EXPECT_EQ(test::readFile(game / ".zor" / "version"), "");

    server.setHook({});
    runPatcher();
    EXPECT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
}

TEST_F(PatcherFaults, CancelWhileDownloadingAPartThenResume) {
    spec.files = {{"a.pak", test::bytesOf(300000, 1)}, {"b.pak", test::bytesOf(300000, 2)}};
    spec.parts = {{"a.pak"}, {"b.pak"}};
    publish();
    stallOn("parts/part2");
    startPatcher();
    // Part 2 hangs while part 1 unpacks; cancel once part 1 is recorded.
    ASSERT_TRUE(test::eventually(
        [&] { return server.count("parts/part2") == 4 && patcher.itemsDone == 1; }));
    patcher.cancelRequested = true;
    patcher.wait();
    EXPECT_EQ(error(), "отменено");
    // Part 1, unpacked before the cancel, stays recorded.
    EXPECT_EQ(readPacksState(game / ".zor", "base-1"), (std::set<int>{1}));
    EXPECT_EQ(test::readFile(game / "a.pak"), spec.files[0].content);

    server.setHook({});
    server.clear();
    runPatcher();
    EXPECT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
    EXPECT_EQ(server.count("parts/part1"), 0u);
}

TEST_F(PatcherFaults, DestroyingThePatcherCancelsAndJoins) {
    spec.files = {{"a.pak", test::bytesOf(400000, 1)}};
    publish();
    stallOn("objects/");
    auto doomed = std::make_unique<Patcher>();
    test::shorten(*doomed);
    doomed->start(game, server.url(), server.pin(), true, false);
    ASSERT_TRUE(test::eventually([&] { return server.count("objects/") == 1; }));
    doomed.reset();  // returns once the run has noticed; a hang here is the failure
    EXPECT_FALSE(fs::exists(game / "a.pak"));
}

// Starts the child run in a process of its own; kNoProcess when it cannot.
test::ProcessHandle startChildRun(const fs::path& game, const std::string& url,
                                  const std::string& pin) {
    return test::spawnProgram(test::patcherChild(), {game.string(), url, pin});
}

void killChildRun(test::ProcessHandle child) {
    test::killProgram(child);
    test::waitExit(child);
}

// Starts the child run and kills it after `delayMs`; false if it could not be started.
bool runAndKill(const fs::path& game, const std::string& url, const std::string& pin, int delayMs) {
    const test::ProcessHandle child = startChildRun(game, url, pin);
    if (child == test::kNoProcess) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    killChildRun(child);
    return true;
}

TEST_F(PatcherFaults, KilledAtRandomMomentsThenANewRunCompletes) {
    // The loopback server may write to the connection of a killed child.
    test::ignoreBrokenConnections();
    // Slow answers stretch the runs so the kills land in every stage.
    server.setHook([](const loopback::Request& r, const test::Files& files) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        return files(r);
    });
    std::srand(12345);
    for (bool parts : {true, false}) {
        SCOPED_TRACE(parts ? "from parts" : "file by file");
        fs::remove_all(game);
        spec = {};
        for (int i = 0; i < 24; ++i)
            spec.files.push_back(
                {"Data/f" + std::to_string(i) + ".pak", test::bytesOf(20000 + 3000 * i, i)});
        test::ReleaseSpec old = spec;
        if (parts) {
            spec.parts = {{}, {}, {}};
            for (int i = 0; i < 24; ++i) spec.parts[i % 3].push_back(spec.files[i].path);
        } else {
            publish();
            runPatcher();
            ASSERT_EQ(error(), "");
            spec.version = "2.0";
            for (int i = 0; i < 24; ++i)
                spec.files[i].content = test::bytesOf(20000 + 3000 * i, 100 + i);
        }
        publish();
        int interrupted = 0;
        // Later rounds wait longer, so the kills spread over the whole install.
        for (int round = 0; round < 7; ++round) {
            int delay = 30 + 40 * round + std::rand() % 40;
            ASSERT_TRUE(runAndKill(game, server.url(), server.pin(), delay));
            if (!test::folderMatches(game, spec)) ++interrupted;
            // Every game file is whole: the old content or the new, never a mix.
            for (std::size_t i = 0; i < spec.files.size(); ++i) {
                fs::path target = game / spec.files[i].path;
                if (!fs::exists(target)) continue;
                std::string content = test::readFile(target);
                EXPECT_TRUE(content == spec.files[i].content || content == old.files[i].content)
                    << spec.files[i].path << " torn after a kill at " << delay << " ms";
            }
        }
        // The kills must have hit runs in progress, or nothing was tested.
        EXPECT_GT(interrupted, 0);
        server.clear();
        runPatcher();
        EXPECT_EQ(error(), "");
        EXPECT_TRUE(test::folderMatches(game, spec));
        EXPECT_EQ(test::readFile(game / ".zor" / "version"), spec.version);
        EXPECT_TRUE(fs::is_empty(game / ".zor" / "dl"));
    }
}

// A first installation killed while part 2 of 3 downloads, part 1 already unpacked. Part 1
// holds most of the release, so the next run works file by file: what part 2 left in dl must
// not stay there, and part 2 is finished only when that costs fewer bytes than its files.
TEST_F(PatcherFaults, FirstInstallKilledDuringALaterPartLeavesNothingInDl) {
    test::ignoreBrokenConnections();
    spec = test::releaseWithALargeFirstPart();
    publish();
    std::uint64_t release = 0;
    for (const test::ReleaseFile& f : spec.files) release += f.content.size();
    const std::uint64_t part2 = fs::file_size(cdn / "parts" / "part2.zst");
    const fs::path dl = game / ".zor" / "dl";
    const PartPlan plan = makePartPlan(0, part2);
    std::set<std::string> firstAsks;
    for (int k = 0; k < 4; ++k)
        firstAsks.insert("bytes=" + std::to_string(plan[k]) + "-" +
                         std::to_string(plan[k + 1] - 1));

    struct Case {
        const char* name;
        // Body and head bytes each range of part 2 gets before its connection drops; its
        // second request then receives nothing until the kill.
        std::int64_t firstAnswer;
        bool finished;  // part 2 is finished instead of being fetched as files
    } cases[] = {
        {"killed with most of part 2 on disk", 40000, true},
        {"killed after the plan of part 2, before any byte", 0, false},
    };
    test::ServedBytes served;
    std::atomic<bool> child{true};
    std::atomic<std::int64_t> firstAnswer{0};
    server.setHook([&](const loopback::Request& r, const test::Files& files) {
        loopback::Response answer = files(r);
        if (child && r.target.find("parts/part2") != std::string::npos) {
            if (firstAsks.count(r.header("Range")) > 0 && firstAnswer > 0)
                answer.dropAfter = firstAnswer;
            else
                answer.stallAfter = 0;
        }
        served.add(r, answer);
        return answer;
    });

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        server.clear();
        served.clear();
        child = true;
        firstAnswer = c.firstAnswer;
        const test::ProcessHandle run = startChildRun(game, server.url(), server.pin());
        ASSERT_NE(run, test::kNoProcess);
        // Part 1 is unpacked and every range of part 2 hangs with what it got written down.
        const std::size_t asks = c.firstAnswer > 0 ? 8 : 4;
        const bool ready = test::eventually([&] {
            return server.count("parts/part2") >= asks &&
                   readPacksState(game / ".zor", "base-1") == std::set<int>{1};
        });
        killChildRun(run);
        ASSERT_TRUE(ready);
        ASSERT_TRUE(fs::exists(dl / "part-2.segs"));
        std::uint64_t have = 0;
        for (const auto& entry : fs::directory_iterator(dl))
            if (entry.path().filename().string().rfind("part-2.part", 0) == 0)
                have += entry.file_size();
        if (c.finished)
            ASSERT_GT(have, part2 / 2);
        else
            ASSERT_EQ(have, 0u);
        const std::uint64_t childBytes = served("parts/") + served("objects/");

        child = false;
        server.clear();
        served.clear();
        // Nothing stalls now; a receive that timed out on a loaded machine would be asked
        // again and counted twice.
        patcher.options.http.receiveMs = 60000;
        runPatcher();
        EXPECT_EQ(error(), "");
        EXPECT_EQ(patcher.phase, RunPhase::Done);
        EXPECT_TRUE(test::folderMatches(game, spec));
        EXPECT_EQ(test::readFile(game / ".zor" / "version"), "1.0");
        EXPECT_TRUE(fs::is_empty(dl));
        const std::uint64_t runBytes = served("parts/") + served("objects/");
        EXPECT_LE(childBytes + runBytes, release + part2);
        EXPECT_EQ(server.count("parts/part1") + server.count("parts/part3"), 0u);
        const bool midObjects = served(sha256Hex(spec.files[1].content)) > 0 ||
                                served(sha256Hex(spec.files[2].content)) > 0;
        if (c.finished) {
            // Only the bytes that were missing, and none of part 2's files as objects.
            EXPECT_EQ(served("parts/part2"), part2 - have);
            EXPECT_FALSE(midObjects);
            EXPECT_EQ(readPacksState(game / ".zor", "base-1"), (std::set<int>{1, 2}));
        } else {
            EXPECT_EQ(server.count("parts/"), 0u);
            EXPECT_TRUE(midObjects);
            EXPECT_EQ(readPacksState(game / ".zor", "base-1"), (std::set<int>{1}));
        }
    }
}

}  // namespace
}  // namespace zor
