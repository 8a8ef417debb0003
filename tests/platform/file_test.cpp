// What every backend of the file calls must do: replacing moves, open modes and the flush,
// removal, the 64-bit file time, and failures in a folder that is not there.
#include "platform/file.h"
#include "platform/file_meta.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zor {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The platform's calls under test, each named once.
struct Mover {
    const char* name;
    int (*move)(const fs::path& from, const fs::path& to);  // 0 or the system's code
};
// Each test over kMovers runs once per entry, so both calls must meet the same rules.
const Mover kMovers[] = {
    {"replaceFile", platform::replaceFile},
    {"moveFile", platform::moveFile},
};

struct Remover {
    const char* name;
    bool (*remove)(const fs::path& path);  // true when the file is gone
};
// deleteFile reports a code like the movers do; the wrapper turns 0 into true so all removers
// share the bool form.
const Remover kRemovers[] = {
    {"deleteFile", [](const fs::path& path) { return platform::deleteFile(path) == 0; }},
};

// Empty when the path is missing or is a folder, as SizeAndTimeOfFilesOnly checks.
std::optional<platform::FileMeta> metaOf(const fs::path& path) { return platform::fileMeta(path); }

// std maps the missing write bits to the read-only attribute on Windows.
void makeReadOnly(const fs::path& path) {
    // Clears every write bit, not just the owner's, so isReadOnly needs only the owner bit to
    // tell.
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

bool isReadOnly(const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

TEST(PlatformFiles, ReplacingMovesPutTheNewFileInPlace) {
    enum class Target { Missing, Writable, ReadOnly };
    const struct {
        const char* name;
        Target target;
    } cases[] = {
        {"no target", Target::Missing},
        {"a writable target", Target::Writable},
        {"a read-only target", Target::ReadOnly},
    };
    // Each mover meets each target state: missing, writable and read-only.
    for (const Mover& mover : kMovers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(mover.name) + " over " + c.name);
            TempDir dir;
            const fs::path from = dir / "new.bin";
            // The target name has a blank and Cyrillic letters, so the calls must carry non-ASCII
            // paths.
            const fs::path to = dir.path() / u8"старый файл.bin";
            writeFile(from, "new content");
            // The old content is longer than the new, so a target written over in place instead of
            // replaced would keep a tail and fail the read below.
            if (c.target != Target::Missing) writeFile(to, "the old content, longer");
            if (c.target == Target::ReadOnly) {
                makeReadOnly(to);
                ASSERT_TRUE(isReadOnly(to));
            }
            // Even a read-only target must be replaced, and the source must be gone afterwards.
            EXPECT_EQ(mover.move(from, to), 0);
            EXPECT_EQ(readFile(to), "new content");
            EXPECT_FALSE(fs::exists(from));
        }
    }
}

TEST(PlatformFiles, AFailedMoveGivesTheCodeAndLeavesTheTarget) {
    for (const Mover& mover : kMovers) {
        SCOPED_TRACE(mover.name);
        TempDir dir;
        writeFile(dir / "target", "kept");
        // A missing source gives a nonzero code and leaves the existing target's content as it
        // was.
        EXPECT_NE(mover.move(dir / "missing", dir / "target"), 0);
        EXPECT_EQ(readFile(dir / "target"), "kept");
        writeFile(dir / "source", "x");
        // A target in a folder that does not exist fails too, and the source stays where it was.
        EXPECT_NE(mover.move(dir / "source", dir / "no folder" / "target"), 0);
        EXPECT_EQ(readFile(dir / "source"), "x");
    }
}

TEST(PlatformFiles, OpenModesReadWriteAndFlush) {
    using Mode = platform::File::Mode;
    // In the update case "xy" lands over the first two bytes of "old text", giving "xyd text" at
    // its full 8 bytes. Append adds after "old" to give "oldxy".
    const struct {
        const char* name;
        Mode mode;
        const char* before;  // nullptr: no file
        bool opens;
        const char* after;  // the file once "xy" was written (nullptr: not written)
    } cases[] = {
        {"create a new file", Mode::Create, nullptr, true, "xy"},
        {"create truncates", Mode::Create, "old text", true, "xy"},
        {"append to a new file", Mode::Append, nullptr, true, "xy"},
        {"append at the end", Mode::Append, "old", true, "oldxy"},
        {"read needs the file", Mode::Read, nullptr, false, nullptr},
        {"sequential read needs the file", Mode::ReadSequential, nullptr, false, nullptr},
        {"update makes a new file", Mode::Update, nullptr, true, "xy"},
        {"update never truncates", Mode::Update, "old text", true, "xyd text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "file.bin";
        if (c.before) writeFile(path, c.before);
        platform::File file;
        ASSERT_EQ(file.open(path, c.mode), c.opens);
        EXPECT_EQ(file.isOpen(), c.opens);
        if (!c.opens) {
            EXPECT_NE(file.lastError(), 0);
            // A failed open must not leave an empty file behind.
            EXPECT_FALSE(fs::exists(path));
            continue;
        }
        ASSERT_TRUE(file.write("xy"));
        EXPECT_TRUE(file.sync());
        // Right after the flush the size must already match the expected content, before the
        // close.
        EXPECT_EQ(file.size(), static_cast<std::int64_t>(std::string(c.after).size()));
        EXPECT_TRUE(file.close());
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(readFile(path), c.after);
    }
}

TEST(PlatformFiles, ReadsToTheEnd) {
    TempDir dir;
    const fs::path path = dir / "file.bin";
    // The literal is split so that "\xff" is not read together with "cdef" as one longer hex
    // escape. The length 8 is given because of the zero byte inside.
    const std::string bytes("a\0b\xff"
                            "cdef",
                            8);
    writeFile(path, bytes);
    for (auto mode : {platform::File::Mode::Read, platform::File::Mode::ReadSequential}) {
        platform::File file;
        ASSERT_TRUE(file.open(path, mode));
        EXPECT_EQ(file.size(), 8);
        char buffer[16] = {};
        // The 16-byte buffer asks for more than there is; the read returns the 8 bytes it found.
        EXPECT_EQ(file.read(buffer, sizeof buffer), 8);
        EXPECT_EQ(std::string(buffer, 8), bytes);
        EXPECT_EQ(file.read(buffer, sizeof buffer), 0);  // the end
    }
}

// A file built from pieces written at their places, from several threads through one
// handle, and read back at places.
TEST(PlatformFiles, ReadsAndWritesAtPlaces) {
    TempDir dir;
    const fs::path path = dir / "file.bin";
    platform::File file;
    ASSERT_TRUE(file.open(path, platform::File::Mode::Update));
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    // Four threads write pieces of 100000 bytes of 'a' through 'd', the last piece first. The file
    // grows from its far end, and each write must land at its own offset whatever the order.
    for (int k = 3; k >= 0; --k)
        writers.emplace_back([&, k] {
            const std::string piece(100000, static_cast<char>('a' + k));
            if (!file.writeAt(static_cast<std::uint64_t>(k) * 100000, piece.data(), piece.size()))
                ++failures;
        });
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(failures, 0);
    // "start" overwrites the first 5 bytes of the 'a' piece, after every thread has joined.
    ASSERT_TRUE(file.writeAt(0, "start", 5));
    EXPECT_EQ(file.size(), 400000);
    char buffer[8] = {};
    // Bytes 99998 and 99999 end the 'a' piece, and 100000 and 100001 begin the 'b' piece, giving
    // "aabb".
    EXPECT_EQ(file.readAt(99998, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "aabb");
    // Only the 2 bytes at 399998 and 399999 remain before the 400000-byte end.
    EXPECT_EQ(file.readAt(399998, buffer, 8), 2);  // short only at the end
    // A read wholly past the end gives 0, not an error.
    EXPECT_EQ(file.readAt(500000, buffer, 8), 0);
    ASSERT_TRUE(file.close());
    const std::string bytes = readFile(path);
    EXPECT_EQ(bytes.substr(0, 7), "startaa");
    // Byte 299999 is the last 'c' and 300000 the first 'd'.
    EXPECT_EQ(bytes.substr(299999, 2), "cd");
}

TEST(PlatformFiles, AMovedHandleOwnsTheFile) {
    TempDir dir;
    platform::File first;
    ASSERT_TRUE(first.open(dir / "file.bin", platform::File::Mode::Create));
    // Move construction and then move assignment pass the open handle on; only the last holder
    // writes and closes.
    platform::File second(std::move(first));
    EXPECT_TRUE(second.isOpen());
    platform::File third;
    third = std::move(second);
    EXPECT_TRUE(third.write("abc"));
    EXPECT_TRUE(third.close());
    EXPECT_EQ(readFile(dir / "file.bin"), "abc");
}

TEST(PlatformFiles, RemovingAFileReadOnlyOrMissingCountsAsDone) {
    for (const Remover& remover : kRemovers) {
        SCOPED_TRACE(remover.name);
        TempDir dir;
        writeFile(dir.path() / u8"файл с пробелом", "x");
        EXPECT_TRUE(remover.remove(dir.path() / u8"файл с пробелом"));
        EXPECT_FALSE(fs::exists(dir.path() / u8"файл с пробелом"));
        writeFile(dir / "read-only", "x");
        // A read-only file must be removed anyway.
        makeReadOnly(dir / "read-only");
        EXPECT_TRUE(remover.remove(dir / "read-only"));
        EXPECT_FALSE(fs::exists(dir / "read-only"));
        // Nothing to remove counts as done, even when the folder is missing.
        EXPECT_TRUE(remover.remove(dir / "never there"));
        EXPECT_TRUE(remover.remove(dir / "no folder" / "file"));
    }
}

TEST(PlatformFiles, AMissingFolderGivesErrorsNotFiles) {
    TempDir dir;
    const fs::path missing = dir / "no folder";
    // None of these opens may create the missing folder, which the last check confirms.
    for (auto mode :
         {platform::File::Mode::Create, platform::File::Mode::Append, platform::File::Mode::Read}) {
        platform::File file;
        EXPECT_FALSE(file.open(missing / "file.bin", mode));
        EXPECT_NE(file.lastError(), 0);
    }
    EXPECT_FALSE(metaOf(missing / "file.bin"));
    EXPECT_FALSE(fs::exists(missing));
}

TEST(PlatformFiles, SizeAndTimeOfFilesOnly) {
    TempDir dir;
    writeFile(dir / "empty", "");
    writeFile(dir / "five", "12345");
    ASSERT_TRUE(metaOf(dir / "empty"));
    EXPECT_EQ(metaOf(dir / "empty")->size, 0u);
    ASSERT_TRUE(metaOf(dir / "five"));
    EXPECT_EQ(metaOf(dir / "five")->size, 5u);
    // A folder gives no meta at all, not a size of zero.
    EXPECT_FALSE(metaOf(dir.path()));  // a folder
    EXPECT_FALSE(metaOf(dir / "missing"));
}

// The stored time is 100-ns units since 1601-01-01 UTC on every system. Whole seconds,
// since that is what std can set everywhere.
TEST(PlatformFiles, TheFileTimeIsTheStoredOneAndFollowsARewrite) {
    using namespace std::chrono;
    // The gap from 1601 to 1970 is 11644473600 seconds. So 1980-01-01 is 11644473600 + 315532800 =
    // 11960006400 seconds, times 10000000 ticks each. One second more adds 10000000 ticks.
    const struct {
        sys_seconds written;
        std::uint64_t ticks;
    } cases[] = {
        {sys_days{1980y / 1 / 1}, 119600064000000000u},
        {sys_days{2024y / 3 / 1} + 12h, 133537680000000000u},
        {sys_days{2024y / 3 / 1} + 12h + 1s, 133537680010000000u},
        {sys_days{2106y / 2 / 8}, 159395040000000000u},  // past 32-bit seconds since 1970
    };
    TempDir dir;
    const fs::path path = dir.path() / u8"игра.pak";
    std::uint64_t previous = 0;
    std::string content;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        // The content grows by four bytes each round, so the size check proves that each rewrite
        // was seen.
        content += "more";
        writeFile(path, content);
        // Set after the write, since the write itself moves the time to now.
        fs::last_write_time(path, file_clock::from_sys(c.written));
        const std::optional<platform::FileMeta> meta = metaOf(path);
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->writeTime, c.ticks);
        // The cases run in ascending time, so each stored time must exceed the one before.
        EXPECT_GT(meta->writeTime, previous);
        EXPECT_EQ(meta->size, content.size());
        previous = meta->writeTime;
    }
    // Written now, without setting a time: later than any of the past ones above.
    fs::last_write_time(path, file_clock::from_sys(cases[2].written));
    writeFile(path, "rewritten");
    ASSERT_TRUE(metaOf(path));
    EXPECT_GT(metaOf(path)->writeTime, cases[2].ticks);
}

}  // namespace
}  // namespace zor
