// Files the player may not change, on Windows: files the running game holds open, which
// Windows will not delete or replace until they are closed.
#include "patcher/patcher.h"

#include "patcher/install_state.h"
#include "patcher/release_fixture.h"
#include "support/win32/held_file.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

namespace fs = std::filesystem;

using PatcherFilesWin32 = test::ReleaseTest;

TEST_F(PatcherFilesWin32, AFileThatCannotBeRemovedIsListedWithItsCode) {
    spec.files = {{"keep.pak", "keep"}, {"Data/held.pak", "held"}};
    publish();
    runPatcher(true);
    ASSERT_EQ(error(), "");
    spec.files = {{"keep.pak", "keep"}};
    publish();
    test::HeldFile running(game / "Data" / "held.pak");
    ASSERT_TRUE(running.held());
    // Not a failure: the run completes and only lists the file, with the sharing violation.
    runPatcher(true);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(patcher.phase, RunPhase::Done);
    EXPECT_EQ(patcher.removedFiles(), std::vector<std::string>{"Data/held.pak (не удалён: 32)"});
    EXPECT_EQ(readIndex(game / ".zor" / "index.json").count("Data/held.pak"), 0u);
    EXPECT_TRUE(fs::exists(game / "Data" / "held.pak"));
}

TEST_F(PatcherFilesWin32, TargetThatCannotBeReplacedKeepsTheVerifiedDownload) {
    spec.files = {{"Data/x.pak", "new content"}};
    publish();
    test::writeFile(game / "Data" / "x.pak", "old content");
    {
        test::HeldFile running(game / "Data" / "x.pak");
        ASSERT_TRUE(running.held());
        runPatcher(true);
        EXPECT_EQ(patcher.phase, RunPhase::Failed);
        EXPECT_EQ(error(), "не удалось заменить Data/x.pak (игра запущена?)");
    }
    EXPECT_EQ(test::readFile(partFileOf("new content")), "new content");
    EXPECT_EQ(test::readFile(game / "Data" / "x.pak"), "old content");
    EXPECT_EQ(server.count("objects/"), 1u);

    // Once the game is gone, the next run moves the download into place without fetching it.
    runPatcher(true);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(test::readFile(game / "Data" / "x.pak"), "new content");
    EXPECT_EQ(server.count("objects/"), 1u);
}

} // namespace
} // namespace zor
