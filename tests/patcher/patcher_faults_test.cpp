// Interruptions of update runs: cancellation at each stage, the launcher killed at random
// moments, a disk that refuses writes. Each ends with whole files and a run that completes.
#include "patcher/patcher.h"

#include "patcher/install_state.h"
#include "patcher/part_plan.h"
#include "release_fixture.h"

#include <gtest/gtest.h>

#include "support/process.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST_F(PatcherFaults, CancelWhileHashing) {
    spec.files = {{"pipe1.pak", ""}, {"pipe2.pak", ""}, {"b.pak", "bbbb"}};
    publish();
    // Hashing a pipe waits for a writer, which holds both hashing threads inside the check.
    fs::create_directories(game);
    for (const char* name : {"pipe1.pak", "pipe2.pak"})
        ASSERT_EQ(mkfifo((game / name).c_str(), 0600), 0);
    test::writeFile(game / "b.pak", "bbbb");
    startPatcher();
    ASSERT_TRUE(test::eventually([&] { return patcher.texts().currentItem.rfind("pipe", 0) == 0; }));
    EXPECT_EQ(patcher.phase, RunPhase::Checking);
    startPatcher();  // ignored while a run is active
    EXPECT_EQ(server.count("manifest.json"), 1u);
    patcher.cancelRequested = true;
    // A thread waiting on a pipe is let go by a writer that closes at once; a pipe no thread
    // opened has no reader, so the open fails and the loop ends with the run.
    for (const char* name : {"pipe1.pak", "pipe2.pak"}) {
        int fd = -1;
        test::eventually([&] { return (fd = open((game / name).c_str(), O_WRONLY | O_NONBLOCK)) >= 0 ||
                                      patcher.phase == RunPhase::Failed; });
        if (fd >= 0) close(fd);
    }
    patcher.wait();
    EXPECT_EQ(error(), "отменено");
    EXPECT_EQ(patcher.phase, RunPhase::Failed);
    EXPECT_EQ(patcher.texts().currentItem, "");
    // What was hashed before the cancel is kept; nothing is started after it.
    InstallIndex index = readIndex(game / ".zor" / "index.json");
    EXPECT_EQ(index.count("pipe1.pak"), 1u);
    EXPECT_EQ(index.count("b.pak"), 0u);
    EXPECT_EQ(server.count("objects/"), 0u);
}

TEST_F(PatcherFaults, CancelWhileDownloadingFilesThenResume) {
    spec.files = {{"a.pak", test::bytesOf(400000, 1)}, {"b.pak", test::bytesOf(5000, 2)}};
    publish();
    stallOn(test::objectPath(sha256Hex(spec.files[0].content)));
    startPatcher();
    ASSERT_TRUE(test::eventually([&] { return server.count(test::objectPath(sha256Hex(spec.files[0].content))) == 1; }));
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
    ASSERT_TRUE(test::eventually([&] {
        return server.count("parts/part2") == 4 && patcher.itemsDone == 1;
    }));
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

// Runs `body` in a child process whose files may not grow beyond `limit` bytes.
bool runWithFileSizeLimit(rlim_t limit, const std::function<bool()>& body) {
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit cap{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(3);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(PatcherFaults, WritesFailingMidwayLeaveOldFilesWhole) {
    spec.files = {{"small.pak", "v1"}, {"big.pak", test::bytesOf(300000, 1)}};
    publish();
    runPatcher();
    ASSERT_EQ(error(), "");
    const test::ReleaseSpec old = spec;
    spec.version = "2.0";
    spec.files = {{"small.pak", "v2"}, {"big.pak", test::bytesOf(300000, 2)}};
    publish();
    const std::string url = server.url();
    const std::string pin = server.pin();
    std::string childError;
    EXPECT_TRUE(runWithFileSizeLimit(100000, [&] {
        Patcher child;
        test::shorten(child);
        child.start(game, url, pin, true, false);
        child.wait();
        std::string text = child.texts().errorText;
        return child.phase == RunPhase::Failed && text.rfind("ошибка записи на диск", 0) == 0;
    }));
    EXPECT_EQ(test::readFile(game / "big.pak"), old.files[1].content);
    EXPECT_EQ(test::readFile(game / ".zor" / "version"), "1.0");

    runPatcher();
    EXPECT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
}

TEST_F(PatcherFaults, UnpackWritesFailingMidwayThenANewRunCompletes) {
    std::string text;
    while (text.size() < 400000) text += "compressible game data line ";
    spec.files = {{"Data/table.bin", text}, {"small.cfg", "s"}};
    spec.parts = {{"Data/table.bin", "small.cfg"}};
    publish();
    const std::string url = server.url();
    const std::string pin = server.pin();
    EXPECT_TRUE(runWithFileSizeLimit(100000, [&] {
        Patcher child;
        test::shorten(child);
        child.start(game, url, pin, true, false);
        child.wait();
        return child.phase == RunPhase::Failed && child.texts().errorText == "ошибка записи (мало места?)";
    }));
    EXPECT_FALSE(fs::exists(game / "Data" / "table.bin"));
    EXPECT_FALSE(fs::exists(game / "Data" / "table.bin.zorpart"));

    runPatcher();
    EXPECT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
}

// Starts the child run in a process of its own; its id, or -1.
pid_t startChildRun(const fs::path& game, const std::string& url, const std::string& pin) {
    return test::spawnProgram(test::patcherChild(), {game.string(), url, pin});
}

void killChildRun(pid_t pid) {
    kill(pid, SIGKILL);
    test::waitExit(pid);
}

// Starts the child run and kills it after `delayMs`; false if it could not be started.
bool runAndKill(const fs::path& game, const std::string& url, const std::string& pin, int delayMs) {
    pid_t pid = startChildRun(game, url, pin);
    if (pid < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    killChildRun(pid);
    return true;
}

TEST_F(PatcherFaults, KilledAtRandomMomentsThenANewRunCompletes) {
    // The loopback server may write to the connection of a killed child.
    signal(SIGPIPE, SIG_IGN);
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
            spec.files.push_back({"Data/f" + std::to_string(i) + ".pak", test::bytesOf(20000 + 3000 * i, i)});
        test::ReleaseSpec old = spec;
        if (parts) {
            spec.parts = {{}, {}, {}};
            for (int i = 0; i < 24; ++i) spec.parts[i % 3].push_back(spec.files[i].path);
        } else {
            publish();
            runPatcher();
            ASSERT_EQ(error(), "");
            spec.version = "2.0";
            for (int i = 0; i < 24; ++i) spec.files[i].content = test::bytesOf(20000 + 3000 * i, 100 + i);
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
    signal(SIGPIPE, SIG_IGN);
    spec = test::releaseWithALargeFirstPart();
    publish();
    std::uint64_t release = 0;
    for (const test::ReleaseFile& f : spec.files) release += f.content.size();
    const std::uint64_t part2 = fs::file_size(cdn / "parts" / "part2.zst");
    const fs::path dl = game / ".zor" / "dl";
    const PartPlan plan = makePartPlan(0, part2);
    std::set<std::string> firstAsks;
    for (int k = 0; k < 4; ++k)
        firstAsks.insert("bytes=" + std::to_string(plan[k]) + "-" + std::to_string(plan[k + 1] - 1));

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
        const pid_t pid = startChildRun(game, server.url(), server.pin());
        ASSERT_GT(pid, 0);
        // Part 1 is unpacked and every range of part 2 hangs with what it got written down.
        const std::size_t asks = c.firstAnswer > 0 ? 8 : 4;
        const bool ready = test::eventually([&] {
            return server.count("parts/part2") >= asks &&
                   readPacksState(game / ".zor", "base-1") == std::set<int>{1};
        });
        killChildRun(pid);
        ASSERT_TRUE(ready);
        ASSERT_TRUE(fs::exists(dl / "part-2.segs"));
        std::uint64_t have = 0;
        for (const auto& entry : fs::directory_iterator(dl))
            if (entry.path().filename().string().rfind("part-2.part", 0) == 0) have += entry.file_size();
        if (c.finished)
            ASSERT_GT(have, part2 / 2);
        else
            ASSERT_EQ(have, 0u);
        const std::uint64_t childBytes = served("parts/") + served("objects/");

        child = false;
        server.clear();
        served.clear();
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
