// The files beside the launcher: the clean-up of an update's leftovers and the restart.
#include "selfupdate/launcher_files.h"
#include "selfupdate/selfupdate.h"

#include "stand_in.h"
#include "support/player_rights.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// Both leftover names go and the launcher's own file keeps its content; the second call runs on a
// folder where neither leftover exists.
TEST(RemoveUpdateLeftovers, RemovesBothFilesAndNothingElse) {
    TempDir dir;
    writeFile(dir / test::kLauncherName, "current");
    writeFile(dir / launcherFiles().oldExe, "previous");
    writeFile(dir / launcherFiles().newExe, "half a download");
    removeUpdateLeftovers(dir.path());
    EXPECT_EQ(test::namesIn(dir.path()), std::vector<std::string>{test::kLauncherName});
    EXPECT_EQ(test::readFile(dir / test::kLauncherName), "current");
    removeUpdateLeftovers(dir.path());  // nothing left: no effect, no wait
    EXPECT_EQ(test::readFile(dir / test::kLauncherName), "current");
}

// The previous launcher, still ending, holds its file for a moment.
TEST(RemoveUpdateLeftovers, WaitsForAnOldFileThatBecomesDeletable) {
    TempDir dir;
    const fs::path oldExe = dir / launcherFiles().oldExe;
    writeFile(oldExe, "previous");
    test::handToPlayer(dir.path());
    // The file is opened after handing the folder to the player and is let go only after 600 ms,
    // so the clean-up succeeds only if it keeps trying past its first failed delete.
    test::FileInUse ending(oldExe);
    ASSERT_TRUE(ending.held());
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        ending.release();
    });
    // The clean-up runs as the player, who cannot get past the hold; removed is true only if the
    // old file is gone by the time the call returns.
    const bool removed = test::runAsPlayer([&] {
        removeUpdateLeftovers(dir.path());
        return !fs::exists(oldExe);
    });
    // Joined before checking, so the helper thread never outlives dir and ending, which it uses by
    // reference.
    release.join();
    EXPECT_TRUE(removed);
}

TEST(RelaunchUpdated, StartsTheExecutableWithUpdatedInItsFolder) {
    TempDir dir;
    const fs::path exe = dir / test::kLauncherName;
    fs::copy_file(test::standInLauncher(), exe);
    ASSERT_TRUE(relaunchUpdated(exe));
    EXPECT_EQ(test::waitForFile(dir / "args.txt"), "--updated\n");
}

TEST(RelaunchUpdated, MissingExecutableIsReported) {
    TempDir dir;
    // No file at that path: the relaunch reports failure instead of throwing.
    EXPECT_FALSE(relaunchUpdated(dir / test::kLauncherName));
}

}  // namespace
}  // namespace zor
