/*
 * Checks that IndexWriter, given a path, a snapshot function and a zero delay, writes in the
 * background after due() and retries a failed write on its own.
 */
#include "patcher/index_writer.h"

#include "release_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>

namespace zor {
namespace {

namespace fs = std::filesystem;

TEST(IndexWriter, ASnapshotThatCouldNotBeWrittenIsTriedAgainWithoutAnotherCall) {
    test::TempDir dir;
    // The folder is missing at first, so the first write fails.
    const fs::path file = dir / "state" / "index.json";
    std::atomic<int> snapshots{0};
    IndexWriter writer(
        file,
        [&] {
            ++snapshots;
            return std::string("{\"files\":{}}");
        },
        std::chrono::milliseconds(0));
    writer.due();
    // The snapshot was taken, but its write failed because the folder is missing.
    ASSERT_TRUE(test::eventually([&] { return snapshots.load() >= 1; }));
    fs::create_directories(dir / "state");
    EXPECT_TRUE(test::eventually([&] { return fs::exists(file); }));
    EXPECT_EQ(test::readFile(file), "{\"files\":{}}");
}

}  // namespace
}  // namespace zor
