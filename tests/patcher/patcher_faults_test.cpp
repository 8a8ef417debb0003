// Interruptions of update runs: cancellation at each stage, the launcher killed at random
// moments, a disk that refuses writes. Each ends with whole files and a run that completes.
#include "patcher/patcher.h"

#include "patcher/install_state.h"
#include "release_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
    EXPECT_EQ(patcher.phase, kPhaseChecking);
    startPatcher();  // ignored while a run is active
    EXPECT_EQ(server.count("manifest.json"), 1u);
    patcher.cancelRequested = true;
    // A thread waiting on a pipe is let go by a writer that closes at once; a pipe no thread
    // opened has no reader, so the open fails and the loop ends with the run.
    for (const char* name : {"pipe1.pak", "pipe2.pak"}) {
        int fd = -1;
        test::eventually([&] { return (fd = open((game / name).c_str(), O_WRONLY | O_NONBLOCK)) >= 0 ||
                                      patcher.phase == kPhaseFailed; });
        if (fd >= 0) close(fd);
    }
    patcher.wait();
    EXPECT_EQ(error(), "отменено");
    EXPECT_EQ(patcher.phase, kPhaseFailed);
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
    EXPECT_EQ(patcher.phase, kPhaseWorking);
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
        return child.phase == kPhaseFailed && text.rfind("ошибка записи на диск", 0) == 0;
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
        return child.phase == kPhaseFailed && child.texts().errorText == "ошибка записи (мало места?)";
    }));
    EXPECT_FALSE(fs::exists(game / "Data" / "table.bin"));
    EXPECT_FALSE(fs::exists(game / "Data" / "table.bin.zorpart"));

    runPatcher();
    EXPECT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
}

// The child side of the kill test: an install run in a process of its own.
TEST(PatcherKillChild, Run) {
    const char* folder = std::getenv("ZOR_KILL_GAME");
    if (!folder) GTEST_SKIP() << "started by PatcherFaults.KilledAtRandomMoments only";
    Patcher child;
    test::shorten(child);
    child.start(folder, std::getenv("ZOR_KILL_URL"), std::getenv("ZOR_KILL_PIN"), true, false);
    child.wait();
}

// Starts the child run and kills it after `delayMs`; false if it could not be started.
bool runAndKill(const fs::path& game, const std::string& url, const std::string& pin, int delayMs) {
    std::vector<std::string> words = {"/proc/self/exe", "--gtest_filter=PatcherKillChild.Run"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back("ZOR_KILL_GAME=" + game.string());
    env.push_back("ZOR_KILL_URL=" + url);
    env.push_back("ZOR_KILL_PIN=" + pin);
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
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
    }
}

}  // namespace
}  // namespace zor
