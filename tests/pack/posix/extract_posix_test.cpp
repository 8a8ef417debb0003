// Extraction against POSIX rights and limits: a read-only file and a folder without write
// permission, as an unprivileged user sees them, a file size limit for a full disk, a folder
// that opens as a part but cannot be read, and a link left where a temporary file goes.
#include "pack/extract_fixture.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::Extract;
using test::filesBelow;
using test::Outcome;
using test::rawPart;
using test::randomBytes;
using test::readFile;
using test::targetsBelow;
using test::writeFile;
using test::zstdFrame;

constexpr std::size_t kMiB = 1 << 20;

TEST_F(Extract, ReadOnlyTargetIsReplaced) {
    writeFile(game / "Data/x.pak", "old content");
    fs::permissions(game, fs::perms::all);
    fs::permissions(game / "Data", fs::perms::all);
    fs::permissions(game / "Data/x.pak", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    writeFile(part, zstdFrame(rawPart({{"Data\\x.pak", "new content"}})));
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(part, fs::perms::all);
    // Without root's rights, so the file's mode really stands in the way.
    EXPECT_TRUE(test::runWithoutPrivileges([&] {
        std::atomic<std::uint64_t> written{0};
        return extractPart(part, targetsBelow(game), nullptr, cancel, written).empty();
    }));
    EXPECT_EQ(readFile(game / "Data/x.pak"), "new content");
}

TEST_F(Extract, TargetFolderNotWritable) {
    fs::create_directories(game / "locked");
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(game, fs::perms::all);
    fs::permissions(game / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    writeFile(part, zstdFrame(rawPart({{"ok.txt", "1"}, {"locked/x.dat", "2"}})));
    fs::permissions(part, fs::perms::all);
    EXPECT_TRUE(test::runWithoutPrivileges([&] {
        std::atomic<std::uint64_t> written{0};
        return extractPart(part, targetsBelow(game), nullptr, cancel, written) ==
               "не создать файл locked/x.dat";
    }));
    EXPECT_EQ(filesBelow(game), std::vector<std::string>{"ok.txt"});
}

TEST_F(Extract, WriteFailureRemovesTheTemporaryFile) {
    writeFile(part, zstdFrame(rawPart({{"small.txt", "ok"}, {"big.bin", randomBytes(3 * kMiB, 9)}})));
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
