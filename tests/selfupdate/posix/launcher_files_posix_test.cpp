// An old launcher file the clean-up may not delete at first, on POSIX: a folder without
// write permission for the unprivileged user, opened up while the clean-up waits.
#include "selfupdate/selfupdate.h"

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

}  // namespace
}  // namespace zor
