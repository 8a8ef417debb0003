// Swaps that fail midway on POSIX: folder rights decide which rename fails.
#include "selfupdate/update_steps.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Folder rights decide which rename fails, so the swap runs as an unprivileged user.
TEST(SwapLauncher, FailedMovesLeaveARunnableLauncher) {
    struct Case {
        bool exeFolderWritable;
        bool newFolderWritable;
        bool newKept;  // a new file that cannot move stays for the next start's clean-up
    };
    const Case cases[] = {
        {false, true, false},  // the running file cannot move aside: nothing changes
        {true, false, true},   // it moved aside but the new one cannot follow: moved back
    };
    for (const Case& c : cases) {
        TempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        const fs::path exeFolder = dir / "app", newFolder = dir / "download";
        const fs::path exe = exeFolder / "ZorLauncher", newExe = newFolder / "ZorLauncher.new",
                       oldExe = exeFolder / "ZorLauncher.old";
        writeFile(exe, "old build");
        writeFile(newExe, "new build");
        ::chmod(exeFolder.c_str(), c.exeFolderWritable ? 0777 : 0755);
        ::chmod(newFolder.c_str(), c.newFolderWritable ? 0777 : 0755);
        ASSERT_EQ(::chown(newExe.c_str(), 65534, 65534), 0);  // so its mode can be set

        EXPECT_TRUE(test::runWithoutPrivileges([&] {
            return swapLauncher(exe, newExe, oldExe) == "не удалось заменить лоадер";
        }));
        EXPECT_EQ(readFile(exe), "old build");
        EXPECT_FALSE(fs::exists(oldExe));
        EXPECT_EQ(fs::exists(newExe), c.newKept);
    }
}

}  // namespace
}  // namespace zor
