// Interruptions only POSIX can stage: pipes in the game folder hold the hashing threads, and
// a file size limit makes the disk refuse writes midway. Windows has no file whose read waits
// for a writer, and no honest stand-in for a full disk without a volume of its own.
#include "patcher/patcher.h"

#include "patcher/install_state.h"
#include "patcher/release_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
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
    ASSERT_TRUE(
        test::eventually([&] { return patcher.texts().currentItem.rfind("pipe", 0) == 0; }));
    EXPECT_EQ(patcher.phase, RunPhase::Checking);
    startPatcher();  // ignored while a run is active
    EXPECT_EQ(server.count("manifest.json"), 1u);
    patcher.cancelRequested = true;
    // A thread waiting on a pipe is let go by a writer that closes at once; a pipe no thread
    // opened has no reader, so the open fails and the loop ends with the run.
    for (const char* name : {"pipe1.pak", "pipe2.pak"}) {
        int fd = -1;
        test::eventually([&] {
            return (fd = open((game / name).c_str(), O_WRONLY | O_NONBLOCK)) >= 0 ||
                   patcher.phase == RunPhase::Failed;
        });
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

// An install run by patcher_child, whose files may not grow beyond `blocks` × 512 bytes: a
// write past that fails with EFBIG (SIGXFSZ is ignored, and stays so across the exec). A
// program of its own rather than a fork, as the test process already runs server threads.
// Its error text, or "phase N" when it did not fail.
std::string runWithFileSizeLimit(int blocks, const fs::path& game, const std::string& url,
                                 const std::string& pin, const fs::path& report) {
    const std::string script =
        "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + " && exec \"$0\" \"$@\"";
    const test::ProcessHandle child = test::spawnProgram(
        "/bin/sh", {"-c", script, test::patcherChild().string(), game.string(), url, pin}, {},
        report);
    if (test::waitExit(child, 60000) != 0) return "patcher_child did not end well";
    std::string phase, error;
    std::istringstream in(test::readFile(report));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("child phase ", 0) == 0) phase = line.substr(12);
        if (line.rfind("child error ", 0) == 0) error = line.substr(12);
    }
    return phase == std::to_string(static_cast<int>(RunPhase::Failed)) ? error : "phase " + phase;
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
    const std::string childError =
        runWithFileSizeLimit(196, game, url, pin, dir / "child-report.txt");
    EXPECT_EQ(childError.rfind("ошибка записи на диск", 0), 0u) << childError;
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
    EXPECT_EQ(runWithFileSizeLimit(196, game, url, pin, dir / "child-report.txt"),
              "ошибка записи (мало места?)");
    EXPECT_FALSE(fs::exists(game / "Data" / "table.bin"));
    EXPECT_FALSE(fs::exists(game / "Data" / "table.bin.zorpart"));

    runPatcher();
    EXPECT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
}

}  // namespace
}  // namespace zor
