// What only the Linux backend promises: file modes for private data, the key file behind the
// user-bound protection, and the environment variables behind the well-known folders.
#include "platform/secret.h"
#include "platform/system.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::writeFile;

// Returns the permission and special bits only, or 0 when the path cannot be stat'ed.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(PosixPlatform, PrivateFoldersAreTheOwnersOnlyAtEveryNewLevel) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    // The existing top folder was set to 0755 first, so it can be told apart from the 0700 of the
    // new levels.
    ASSERT_TRUE(platform::createFolders(dir / "a" / "b" / "c", true));
    EXPECT_EQ(modeOf(dir.path()), 0755u);  // was there already: left alone
    for (const fs::path& level : {dir / "a", dir / "a" / "b", dir / "a" / "b" / "c"})
        EXPECT_EQ(modeOf(level), 0700u) << level;

    // The umask is fixed at 022 for the shared call and restored after it. That way the expected
    // 0755 does not depend on the runner's umask.
    const mode_t old = ::umask(022);
    EXPECT_TRUE(platform::createFolders(dir / "shared" / "x", false));
    ::umask(old);
    EXPECT_EQ(modeOf(dir / "shared"), 0755u);
    EXPECT_EQ(modeOf(dir / "shared" / "x"), 0755u);
}

TEST(PosixPlatform, AnOwnerOnlyFileStaysSoWhenWrittenOver) {
    TempDir dir;
    const fs::path file = dir / "session.bin";
    writeFile(file, "old content");
    ::chmod(file.c_str(), 0644);
    // An existing 0644 file with content becomes an empty 0600 file.
    ASSERT_TRUE(platform::createOwnerOnlyFile(file));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(fs::file_size(file), 0u);
    // Writing over the file afterwards keeps its mode.
    writeFile(file, "new content");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_FALSE(platform::createOwnerOnlyFile(dir / "missing" / "file"));
}

TEST(PosixPlatform, ABlobOpensOnlyUnderItsOwnKey) {
    TempDir mine;
    TempDir other;
    const std::string blob = platform::protectForUser("token", mine.path());
    ASSERT_FALSE(blob.empty());
    // The other folder gets its own key, so the failed open below is a key mismatch, not a missing
    // key.
    ASSERT_FALSE(platform::protectForUser("something", other.path()).empty());  // a key there too
    std::string out;
    EXPECT_FALSE(platform::unprotectForUser(blob, out, other.path()));
    // A failed open leaves the output empty.
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(platform::unprotectForUser(blob, out, mine.path()));
    EXPECT_EQ(out, "token");
    // The key file lies in the given folder, readable by the owner only.
    EXPECT_EQ(modeOf(mine / "protect.key"), 0600u);
}

TEST(PosixPlatform, TheTempFolderFollowsTmpdir) {
    const struct {
        const char* tmpdir;
        const char* folder;
    } cases[] = {
        {"", "/tmp/"},
        {"/var/tmp", "/var/tmp/"},
        {"/var/tmp/", "/var/tmp/"},
        {"/home/анна/temp dir", "/home/анна/temp dir/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpdir);
        ScopedEnv env("TMPDIR", c.tmpdir);
        // An empty TMPDIR falls back to /tmp. The result always ends in one slash, whether or not
        // the variable had one.
        EXPECT_EQ(platform::tempFolder().native(), c.folder);
    }
}

TEST(PosixPlatform, TheDataRootFollowsXdgDataHomeWhenAbsolute) {
    const struct {
        const char* xdg;
        const char* root;
    } cases[] = {
        {"/data/xdg", "/data/xdg"},
        {"relative/xdg", "/home/anna/.local/share"},  // XDG says to ignore it
        {"", "/home/anna/.local/share"},
    };
    // HOME is fixed so that the fallback root is known in advance.
    ScopedEnv home("HOME", "/home/anna");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(platform::userDataRoot(), fs::path(c.root));
    }
}

}  // namespace
}  // namespace zor
