#include "chunk/object_writer.h"

#include "chunk/chunk_checks.h"
#include "storage/text.h"
#include "support/temp_dir.h"
#include "support/zstd_stream.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>

namespace zor {
namespace {

namespace fs = std::filesystem;
using namespace chunk;
using test::readFile;
using test::TempDir;
using test::writeFile;

const fs::path kData = fs::path(ZOR_TEST_DATA_DIR) / "chunk";

// One frame exactly, with its content size in the header, or "" with a failed expectation.
std::string unpackFrame(std::string_view frame) {
    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());
    const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) {
        ADD_FAILURE() << "no content size in the frame header";
        return {};
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    const std::size_t got = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    EXPECT_EQ(got, size);
    return out;
}

std::string hexOf(const ChunkHash& hash, std::uint8_t bytes) {
    std::string out;
    char two[3];
    for (std::uint8_t i = 0; i < bytes; ++i) {
        std::snprintf(two, sizeof two, "%02x", hash[i]);
        out += two;
    }
    return out;
}

std::string weakHex(std::uint32_t weak) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", weak);
    return text;
}

// The table of the object of a small fixture file, cut with small parameters so that it holds
// many chunks. The compressed frames are not pinned: they change with the zstd version, and the
// Windows build compiles its own zstd. What is pinned is what the launcher matches on: the cuts
// and the hashes. The frames are checked by unpacking them.
TEST(ObjectWriter, FixtureObjectMatchesItsGoldenTable) {
    TempDir dir;
    const std::string raw = readFile(kData / "fixture.bin");
    ASSERT_EQ(raw.size(), 39007u);
    ObjectOptions options;
    options.params = {256, 1024, 4096};
    options.chunkedFileSize = 1;
    ASSERT_EQ(writeObject(kData / "fixture.bin", dir / "fixture.zst", options), "");
    const std::string object = readFile(dir / "fixture.zst");

    ChunkTable table;
    ASSERT_TRUE(test::readTable(object, raw.size(), table));
    const Footer& f = table.footer;
    std::string text = "min " + std::to_string(f.params.min) + " avg " +
                       std::to_string(f.params.avg) + " max " + std::to_string(f.params.max) +
                       " hash " + std::to_string(f.hashBytes) + " raw " +
                       std::to_string(f.rawSize) + " chunks " + std::to_string(f.count) + "\n";
    for (const ChunkEntry& e : table.entries)
        text += std::to_string(e.rawSize) + " " + weakHex(e.weak) + " " +
                hexOf(e.hash, f.hashBytes) + "\n";
    EXPECT_EQ(text, readFile(kData / "fixture.table"));

    for (std::uint32_t i = 0; i < f.count; ++i) {
        const std::string_view frame =
            std::string_view(object).substr(table.packedOffsets[i], table.entries[i].packedSize);
        const std::string chunk = raw.substr(table.rawOffsets[i], table.entries[i].rawSize);
        EXPECT_TRUE(unpackFrame(frame) == chunk) << "chunk " << i;
        EXPECT_EQ(table.entries[i].hash,
                  chunkHash(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size(),
                            f.hashBytes))
            << "chunk " << i;
    }
    EXPECT_TRUE(test::unpackZstdStream(object) == raw);
    EXPECT_FALSE(fs::exists(dir / "fixture.zst.tmp"));
}

// Chunks are compressed in batches on several threads and written in order: the object is
// the same bytes whatever the number of threads, and its chunks are the file's own cuts.
TEST(ObjectWriter, ThreadsChangeNothingInTheObject) {
    TempDir dir;
    const std::string raw = test::mixedInput((7 << 20) + 999, 21);
    writeFile(dir / "big.pak", raw);
    std::string objects[2];
    const int threads[2] = {1, 3};
    for (int n = 0; n < 2; ++n) {
        ObjectOptions options;
        options.threads = threads[n];
        options.level = 3;
        std::vector<std::uint64_t> reported;
        const fs::path target = dir / ("big." + std::to_string(threads[n]) + ".zst");
        ASSERT_EQ(writeObject(dir / "big.pak", target, options,
                              [&](std::uint64_t done) { reported.push_back(done); }),
                  "");
        objects[n] = readFile(target);
        ASSERT_FALSE(reported.empty());
        EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
        EXPECT_EQ(reported.back(), raw.size());
    }
    EXPECT_TRUE(objects[0] == objects[1]);

    ChunkTable table;
    ASSERT_TRUE(test::readTable(objects[1], raw.size(), table));
    const auto ends = test::cutEnds(raw, kDefaultParams);
    EXPECT_EQ(std::vector<std::uint64_t>(table.rawOffsets.begin() + 1, table.rawOffsets.end()),
              ends);
    EXPECT_TRUE(test::unpackZstdStream(objects[1]) == raw);
}

// Below the size for chunks a file is one frame with no table; from it on, chunks and a table.
TEST(ObjectWriter, SmallFilesAreOneFrameBigOnesHaveATable) {
    struct Case {
        std::size_t size;
        bool table;
    };
    const Case cases[] = {
        {0, false},
        {1000, false},
        {kChunkedFileSize - 1, false},
        {kChunkedFileSize, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string raw = test::mixedInput(c.size, 4);
        writeFile(dir / "file", raw);
        ASSERT_EQ(writeObject(dir / "file", dir / "file.zst", ObjectOptions{}), "") << c.size;
        const std::string object = readFile(dir / "file.zst");
        ChunkTable table;
        EXPECT_EQ(test::readTable(object, raw.size(), table), c.table) << c.size;
        if (!c.table) {
            EXPECT_TRUE(unpackFrame(object) == raw) << c.size;
        }
        EXPECT_TRUE(test::unpackZstdStream(object) == raw) << c.size;
    }
}

TEST(ObjectWriter, FailuresSayWhyAndLeaveNothing) {
    TempDir dir;
    writeFile(dir / "file", test::mixedInput(5000, 1));
    writeFile(dir / "blocker", "a file where a folder should be");
    ObjectOptions bad;
    bad.params.avg = 3000;
    struct Case {
        fs::path source;
        fs::path target;
        ObjectOptions options;
        std::string error;
    };
    const Case cases[] = {
        {dir / "missing",
         dir / "out/a.zst",
         {},
         "не прочитать файл " + pathToUtf8(dir / "missing")},
        {dir / "file",
         dir / "blocker/a.zst",
         {},
         "не создать папку " + pathToUtf8(dir / "blocker")},
        {dir / "file", dir / "out/a.zst", bad, "недопустимые параметры частей"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writeObject(c.source, c.target, c.options), c.error);
        EXPECT_FALSE(fs::exists(c.target));
        fs::path temp = c.target;
        temp += ".tmp";
        EXPECT_FALSE(fs::exists(temp));
    }
}

}  // namespace
}  // namespace zor
