// The POSIX rules of the storage files: the XDG data folder with its mode, and a folder
// without write permission.
#include "storage/data_folder.h"
#include "storage/whole_file.h"

#include "support/player_rights.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zor {
namespace {

namespace fs = std::filesystem;
using namespace test;

// dataFolder follows XDG_DATA_HOME and places the launcher's folder two levels below it, with mode
// 0700.
TEST(DataFolder, FollowsXdgDataHomeAndIsPrivate) {
    TempDir dir;
    test::ScopedEnv env("XDG_DATA_HOME", dir.path().string());
    fs::path folder = dataFolder();
    EXPECT_EQ(folder, dir.path() / "Zorvane" / "KL Launcher");
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The folder gets read and search bits for everyone but no write bit. The write runs as the
// player, because root would ignore the missing bit. The old content must survive, with no
// temporary file left behind.
TEST(WriteFileAtomic, FailsWithoutHarmInAReadOnlyFolder) {
    TempDir dir;
    fs::path folder = dir / "ro";
    writeFile(folder / "settings.json", "old");
    // Opens the temporary root to all users, so the player can reach the folder inside.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec | fs::perms::group_read |
                                fs::perms::group_exec);
    EXPECT_TRUE(
        test::runAsPlayer([&] { return !writeFileAtomic(folder / "settings.json", "new"); }));
    EXPECT_EQ(readFile(folder / "settings.json"), "old");
    EXPECT_FALSE(fs::exists(folder / "settings.json.tmp"));
}

}  // namespace
}  // namespace zor
