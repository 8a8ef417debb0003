// What every backend must say about the system: the temporary and per-user folders, free
// space, folder creation, and the facts behind the machine identity.
#include "platform/machine.h"
#include "platform/system.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

TEST(PlatformSystem, TheTempFolderExistsAndEndsWithASeparator) {
    const fs::path temp = platform::tempFolder();
    ASSERT_FALSE(temp.empty());
    EXPECT_TRUE(temp.is_absolute()) << temp;
    EXPECT_TRUE(fs::is_directory(temp)) << temp;
    EXPECT_FALSE(temp.has_filename()) << temp;
    // The separator lets a caller append a name as text and stay inside the folder.
    fs::path file = temp;
    file += "zor-platform-probe.txt";
    // The folder without its last separator: std's equivalent() on Windows cannot stat a
    // folder named with one.
    EXPECT_TRUE(fs::equivalent(file.parent_path(), temp.parent_path())) << file;
}

TEST(PlatformSystem, ThePerUserDataRootExistsOrCanBeMade) {
    const fs::path root = platform::userDataRoot();
    ASSERT_FALSE(root.empty());
    EXPECT_TRUE(root.is_absolute()) << root;
    EXPECT_TRUE(fs::is_directory(root) || platform::createFolders(root)) << root;
    EXPECT_TRUE(fs::is_directory(root)) << root;
}

TEST(PlatformSystem, ExecutablePathNamesThisProgram) {
    const fs::path self = platform::executablePath();
    EXPECT_TRUE(self.is_absolute()) << self;
    EXPECT_TRUE(fs::is_regular_file(self)) << self;
    EXPECT_EQ(self.stem(), "test_platform");
}

TEST(PlatformSystem, FreeSpaceOfAFolderThatExists) {
    TempDir dir;
    const std::optional<std::uint64_t> free = platform::freeSpace(dir.path());
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0u);
    EXPECT_LE(*free, fs::space(dir.path()).capacity);
    EXPECT_FALSE(platform::freeSpace(dir / "missing"));
    EXPECT_FALSE(platform::freeSpace(dir / "missing" / "deeper"));
}

TEST(PlatformSystem, CreateFoldersMakesEveryMissingParent) {
    const struct {
        const char* name;
        bool privateToUser;
    } cases[] = {{"shared", false}, {"private", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path deep = dir.path() / u8"данные игрока" / "a b" / "c";
        EXPECT_TRUE(platform::createFolders(deep, c.privateToUser));
        EXPECT_TRUE(fs::is_directory(deep));
        EXPECT_TRUE(platform::createFolders(deep, c.privateToUser));  // already there
        writeFile(dir / "file", "x");
        EXPECT_FALSE(platform::createFolders(dir / "file", c.privateToUser));
        EXPECT_FALSE(platform::createFolders(dir / "file" / "below", c.privateToUser));
        EXPECT_FALSE(platform::createFolders({}, c.privateToUser));
    }
}

TEST(PlatformMachine, TheIdentityIsStableAcrossCalls) {
    const std::string id = platform::machineIdText();
    const std::uint32_t volume = platform::systemVolumeNumber();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(platform::machineIdText(), id);
        EXPECT_EQ(platform::systemVolumeNumber(), volume);
    }
    // The identifier is the text itself: no line end or blanks around it, no control bytes.
    for (unsigned char ch : id) EXPECT_FALSE(std::iscntrl(ch)) << id;
    if (!id.empty()) {
        EXPECT_NE(id.front(), ' ');
        EXPECT_NE(id.back(), ' ');
    }
}

}  // namespace
}  // namespace zor
