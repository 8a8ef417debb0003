// Extraction against POSIX rights and limits: a folder without write permission, as the
// player sees it, a file size limit for a full disk, a folder that opens as a part but cannot
// be read, and a link left where a temporary file goes.
#include "pack/extract_fixture.h"

#include "support/player_rights.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zor {
namespace {

namespace fs = std::filesystem;
using namespace test;

TEST_F(Extract, TargetFolderNotWritable) {
    fs::create_directories(game / "locked");
    writeFile(part, zstdFrame(rawPart({{"ok.txt", "1"}, {"locked/x.dat", "2"}})));
    handToPlayer(dir.path());
    fs::permissions(game / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    EXPECT_TRUE(runAsPlayer([&] {
        std::atomic<std::uint64_t> written{0};
        return extractPart(part, targetsBelow(game), nullptr, cancel, written) ==
               "не создать файл locked/x.dat";
    }));
    EXPECT_EQ(filesBelow(game), std::vector<std::string>{"ok.txt"});
}

TEST_F(Extract, WriteFailureRemovesTheTemporaryFile) {
    writeFile(part,
              zstdFrame(rawPart({{"small.txt", "ok"}, {"big.bin", randomBytes(3 * kMiB, 9)}})));
    // A file size limit in a child process makes the disk look full halfway through big.bin.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{kMiB + kMiB / 2, kMiB + kMiB / 2};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::atomic<std::uint64_t> written{0};
        std::string error = extractPart(part, targetsBelow(game), nullptr, cancel, written);
        _exit(error == "ошибка записи (мало места?)" && written == kMiB + 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(filesBelow(game), std::vector<std::string>{"small.txt"});
}

TEST_F(Extract, MissingOrUnreadablePartFile) {
    EXPECT_EQ(extract().error, "не открыть часть клиента");
    fs::create_directories(part);  // opens, but reading a folder fails
    EXPECT_EQ(extract().error, "ошибка чтения");
}

TEST_F(Extract, StaleTemporaryLinkIsNotWrittenThrough) {
    writeFile(dir / "outside.txt", "keep me");
    fs::create_symlink(dir / "outside.txt", game / "x.txt.zorpart");
    Outcome run = extractRaw(rawPart({{"x.txt", "new"}}));
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(readFile(dir / "outside.txt"), "keep me");
    EXPECT_EQ(readFile(game / "x.txt"), "new");
}

}  // namespace
}  // namespace zor
