// Interruptions only POSIX can stage: pipes in the game folder hold the hashing threads, and
// a file size limit makes the disk refuse writes midway. Windows has no file whose read waits
// for a writer, and no honest stand-in for a full disk without a volume of its own.
#include "patcher/patcher.h"

#include "patcher/install_state.h"
#include "patcher/release_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zor {
namespace {

namespace fs = std::filesystem;

using PatcherFaultsPosix = test::ReleaseTest;

TEST_F(PatcherFaultsPosix, CancelWhileHashing) {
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

TEST_F(PatcherFaultsPosix, WritesFailingMidwayLeaveOldFilesWhole) {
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

TEST_F(PatcherFaultsPosix, UnpackWritesFailingMidwayThenANewRunCompletes) {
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

}  // namespace
}  // namespace zor
