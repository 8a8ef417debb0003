#include "selfupdate/selfupdate.h"

#include "stand_in.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

TEST(RemoveUpdateLeftovers, RemovesBothFilesAndNothingElse) {
    TempDir dir;
    writeFile(dir / "ZorLauncher", "current");
    writeFile(dir / "ZorLauncher.old", "previous");
    writeFile(dir / "ZorLauncher.new", "half a download");
    removeUpdateLeftovers(dir.path());
    EXPECT_FALSE(fs::exists(dir / "ZorLauncher.old"));
    EXPECT_FALSE(fs::exists(dir / "ZorLauncher.new"));
    EXPECT_EQ(test::readFile(dir / "ZorLauncher"), "current");
    removeUpdateLeftovers(dir.path());  // nothing left: no effect, no wait
    EXPECT_EQ(test::readFile(dir / "ZorLauncher"), "current");
}

TEST(RemoveUpdateLeftovers, WaitsForAnOldFileThatBecomesDeletable) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path folder = dir / "app";
    writeFile(folder / "ZorLauncher.old", "previous");
    ::chmod(folder.c_str(), 0755);  // not deletable by the unprivileged clean-up yet

    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        ::chmod(folder.c_str(), 0777);
    });
    bool removed = test::runWithoutPrivileges([&] {
        removeUpdateLeftovers(folder);
        return !fs::exists(folder / "ZorLauncher.old");
    });
    release.join();
    EXPECT_TRUE(removed);
}

TEST(RelaunchUpdated, StartsTheExecutableWithUpdatedInItsFolder) {
    TempDir dir;
    const fs::path exe = dir / "ZorLauncher";
    fs::copy_file(test::standInLauncher(), exe);
    ASSERT_TRUE(relaunchUpdated(exe));
    EXPECT_EQ(test::waitForFile(dir / "args.txt"), "--updated\n");
}

TEST(RelaunchUpdated, MissingExecutableIsReported) {
    TempDir dir;
    EXPECT_FALSE(relaunchUpdated(dir / "ZorLauncher"));
}

}  // namespace
}  // namespace zor
