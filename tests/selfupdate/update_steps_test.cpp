// The steps of a self-update apart from the download: the description's rules and the swap.
#include "selfupdate/update_steps.h"

#include "support/player_rights.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

namespace fs = std::filesystem;
using namespace test;

const std::string kDigest(64, 'a');

TEST(UpdateDescription, ReadsKeysAndRefusesDamagedOnes) {
    struct Case {
        const char* body;
        bool ok;
        std::uint64_t size;
    };
    const Case cases[] = {
        {R"({"version":"1.2","sha256":"ab","file":"L","size":123,"extra":[1]})", true, 123},
        {R"({"version":"1.2","sha256":"ab","file":"L"})", true, 0},
        {R"({"version":"1.2","sha256":"ab","file":"L","size":-5})", true, 0},
        {R"({"version":"1.2","sha256":"ab","file":"L","size":2048.0})", true, 2048},
        {R"({"version":"1.2","sha256":"ab","file":"L","size":"5"})", false, 0},
        {R"({"version":"1.2","sha256":"ab","file":"L","size":null})", false, 0},
        {R"({"version":1.2,"sha256":"ab","file":"L"})", false, 0},
        {R"({"version":"1.2","file":"L"})", false, 0},
        {R"({"version":"1.2","sha256":"ab"})", false, 0},
        {R"(["version","sha256","file"])", false, 0},
        {R"({"version":"1.2","sha256":"ab","file":"L")", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        UpdateDescription d;
        ASSERT_EQ(parseUpdateDescription(c.body, d), c.ok) << c.body;
        if (!c.ok) continue;
        EXPECT_EQ(d.version, "1.2");
        EXPECT_EQ(d.sha256, "ab");
        EXPECT_EQ(d.file, "L");
        EXPECT_EQ(d.size, c.size) << c.body;
    }
}

TEST(UpdateDescription, DigestLengthAndFileNameAreChecked) {
    struct Case {
        std::string sha256;
        std::string file;
        bool safe;
    };
    const Case cases[] = {
        {kDigest, "ZorLauncher-1.2", true},
        {kDigest, "ZorLauncher\\x", true},  // a backslash is an ordinary name character here
        {kDigest, "../x", false},
        {kDigest, "sub/x", false},
        {kDigest, "..", false},
        {kDigest, "a..b", false},
        {std::string(63, 'a'), "x", false},
        {std::string(65, 'a'), "x", false},
    };
    for (const Case& c : cases) {
        UpdateDescription d{"1.2", c.sha256, c.file, 0};
        EXPECT_EQ(isSafeUpdateDescription(d), c.safe) << c.file << " / " << c.sha256.size();
    }
}

TEST(SwapLauncher, PutsTheNewFileInPlaceAndKeepsTheOldBesideIt) {
    TempDir dir;
    writeFile(dir / "ZorLauncher", "old build");
    writeFile(dir / "ZorLauncher.new", "new build");
    writeFile(dir / "ZorLauncher.old", "an older leftover");
    fs::permissions(dir / "ZorLauncher.new", fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_EQ(swapLauncher(dir / "ZorLauncher", dir / "ZorLauncher.new", dir / "ZorLauncher.old"),
              "");
    EXPECT_EQ(readFile(dir / "ZorLauncher"), "new build");
    EXPECT_EQ(readFile(dir / "ZorLauncher.old"), "old build");
    EXPECT_FALSE(fs::exists(dir / "ZorLauncher.new"));
    EXPECT_TRUE(test::runnableByEveryone(dir / "ZorLauncher"));
}

TEST(SwapLauncher, FailedMovesLeaveARunnableLauncher) {
    struct Case {
        bool exeInUse;
        bool newInUse;
        bool newKept;  // a new file that cannot move stays for the next start's clean-up
    };
    const Case cases[] = {
        {true, false, false},  // the running file cannot move aside: nothing changes
        {false, true, true},   // it moved aside but the new one cannot follow: moved back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exeInUse ? "launcher in use" : "new file in use");
        TempDir dir;
        const fs::path exe = dir / "app" / "ZorLauncher", oldExe = dir / "app" / "ZorLauncher.old",
                       newExe = dir / "download" / "ZorLauncher.new";
        writeFile(exe, "old build");
        writeFile(newExe, "new build");
        test::handToPlayer(dir.path());
        {
            test::FileInUse exeInUse(c.exeInUse ? exe : fs::path());
            test::FileInUse newInUse(c.newInUse ? newExe : fs::path());
            ASSERT_TRUE(exeInUse.held() || newInUse.held());
            EXPECT_TRUE(test::runAsPlayer(
                [&] { return swapLauncher(exe, newExe, oldExe) == "не удалось заменить лоадер"; }));
        }
        EXPECT_EQ(readFile(exe), "old build");
        EXPECT_FALSE(fs::exists(oldExe));
        EXPECT_EQ(fs::exists(newExe), c.newKept);
    }
}

}  // namespace
}  // namespace zor
