// Files the player may not change, on POSIX: a folder without write permission, seen by an
// install run without root's rights.
#include "patcher/patcher.h"

#include "patcher/install_state.h"
#include "patcher/release_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zor {
namespace {

namespace fs = std::filesystem;

struct PatcherFilesPosix : test::ReleaseTest {
    // An install run on `game` in a process of its own without root's rights (CI runs as
    // root, who may write anywhere). Not a fork of this process: the loopback server's threads
    // might hold a lock at that moment that the child would wait on forever. Its report lines.
    std::string runWithoutPrivileges() {
        const fs::path report = dir / "child-report.txt";
        const test::ProcessHandle child = test::spawnProgram(
            test::patcherChild(), {game.string(), server.url(), server.pin(), "--unprivileged"}, {}, report);
        EXPECT_EQ(test::waitExit(child, 60000), 0);
        std::string lines;
        std::istringstream in(test::readFile(report));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("child ", 0) == 0) lines += line.substr(6) + "\n";
        return lines;
    }
};

TEST_F(PatcherFilesPosix, AFileThatCannotBeRemovedIsListedWithItsCode) {
    spec.files = {{"keep.pak", "keep"}, {"Data/held.pak", "held"}};
    publish();
    runPatcher(true);
    ASSERT_EQ(error(), "");
    spec.files = {{"keep.pak", "keep"}};
    publish();
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(game, fs::perms::all);
    fs::permissions(game / ".zor", fs::perms::all);
    fs::permissions(game / ".zor" / "dl", fs::perms::all);
    fs::permissions(game / ".zor" / "index.json", fs::perms::all);
    fs::permissions(game / "Data", fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    // Not a failure: the run completes and only lists the file.
    EXPECT_EQ(runWithoutPrivileges(),
              "phase " + std::to_string(static_cast<int>(RunPhase::Done)) + "\nerror \nremoved Data/held.pak (не удалён: 13)\n");
    EXPECT_EQ(readIndex(game / ".zor" / "index.json").count("Data/held.pak"), 0u);
    EXPECT_TRUE(fs::exists(game / "Data" / "held.pak"));
}

TEST_F(PatcherFilesPosix, TargetThatCannotBeReplacedKeepsTheVerifiedDownload) {
    spec.files = {{"Data/x.pak", "new content"}};
    publish();
    test::writeFile(game / "Data" / "x.pak", "old content");
    // Without root's rights a folder without write permission stands in for a running game.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(game, fs::perms::all);
    fs::permissions(game / "Data", fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(runWithoutPrivileges(), "phase " + std::to_string(static_cast<int>(RunPhase::Failed)) +
                                          "\nerror не удалось заменить Data/x.pak (игра запущена?)\n");
    EXPECT_EQ(test::readFile(partFileOf("new content")), "new content");
    EXPECT_EQ(test::readFile(game / "Data" / "x.pak"), "old content");
    EXPECT_EQ(server.count("objects/"), 1u);

    // Once the game is gone, the next run moves the download into place without fetching it.
    fs::permissions(game / "Data", fs::perms::owner_all, fs::perm_options::add);
    runPatcher(true);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(test::readFile(game / "Data" / "x.pak"), "new content");
    EXPECT_EQ(server.count("objects/"), 1u);
}

}  // namespace
}  // namespace zor
