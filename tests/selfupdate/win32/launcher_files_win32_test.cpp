// An old launcher file the clean-up may not delete at first, on Windows: the previous
// launcher, still ending, holds it open for a moment.
#include "selfupdate/launcher_files.h"
#include "selfupdate/selfupdate.h"

#include "support/temp_dir.h"
#include "support/win32/held_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zor {
namespace {

namespace fs = std::filesystem;

TEST(RemoveUpdateLeftovers, WaitsForAnOldFileThatBecomesDeletable) {
    test::TempDir dir;
    const fs::path oldExe = dir / launcherFiles().oldExe;
    test::writeFile(oldExe, "previous");
    test::HeldFile ending(oldExe);
    ASSERT_TRUE(ending.held());
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        ending.release();
    });
    removeUpdateLeftovers(dir.path());
    release.join();
    EXPECT_FALSE(fs::exists(oldExe));
}

} // namespace
} // namespace zor
