// The files beside the launcher: the clean-up of an update's leftovers and the restart. An
// old file that cannot be deleted at first is staged in posix/ and win32/.
#include "selfupdate/launcher_files.h"
#include "selfupdate/selfupdate.h"

#include "stand_in.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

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

TEST(RelaunchUpdated, StartsTheExecutableWithUpdatedInItsFolder) {
    TempDir dir;
    const fs::path exe = dir / test::kLauncherName;
    fs::copy_file(test::standInLauncher(), exe);
    ASSERT_TRUE(relaunchUpdated(exe));
    EXPECT_EQ(test::waitForFile(dir / "args.txt"), "--updated\n");
}

TEST(RelaunchUpdated, MissingExecutableIsReported) {
    TempDir dir;
    EXPECT_FALSE(relaunchUpdated(dir / test::kLauncherName));
}

}  // namespace
}  // namespace zor
