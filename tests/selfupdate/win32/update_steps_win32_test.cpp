// Swaps that fail midway on Windows: a file another program holds open cannot be renamed.
#include "selfupdate/update_steps.h"

#include "support/temp_dir.h"
#include "support/win32/held_file.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(SwapLauncher, FailedMovesLeaveARunnableLauncher) {
    struct Case {
        bool exeHeld;
        bool newHeld;
        bool newKept; // a new file that cannot move stays for the next start's clean-up
    };
    const Case cases[] = {
        {true, false, false}, // the running file cannot move aside: nothing changes
        {false, true, true},  // it moved aside but the new one cannot follow: moved back
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path exe = dir / "app" / "ZorLauncher.exe",
                       newExe = dir / "download" / "ZorLauncher.new.exe",
                       oldExe = dir / "app" / "ZorLauncher.old.exe";
        writeFile(exe, "old build");
        writeFile(newExe, "new build");
        {
            test::HeldFile heldExe(c.exeHeld ? exe : fs::path());
            test::HeldFile heldNew(c.newHeld ? newExe : fs::path());
            ASSERT_TRUE(heldExe.held() || heldNew.held());
            EXPECT_EQ(swapLauncher(exe, newExe, oldExe), "не удалось заменить лоадер") << c.exeHeld;
        }
        EXPECT_EQ(readFile(exe), "old build");
        EXPECT_FALSE(fs::exists(oldExe));
        EXPECT_EQ(fs::exists(newExe), c.newKept);
    }
}

} // namespace
} // namespace zor
