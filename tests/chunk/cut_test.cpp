#include "chunk/cut.h"

#include "chunk/chunk_checks.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zor {
namespace {

using chunk::ChunkParams;
using chunk::kDefaultParams;
using test::cutEnds;
using test::mixedInput;

// The cut points of fixed inputs. A change here changes every object the publisher has
// written and every match the launcher makes against old files: both sides must cut alike.
TEST(CutPoints, FixedInputsCutWherePinned) {
    const ChunkParams small{256, 1024, 4096};
    struct Case {
        const char* name;
        std::string input;
        ChunkParams params;
        std::vector<std::uint64_t> ends;
    };
    const Case cases[] = {
        {"mixed, publisher's parameters",
         mixedInput(300000, 7),
         kDefaultParams,
         {17773, 83309, 110127, 167957, 219380, 237171, 292811, 300000}},
        {"mixed, small parameters",
         mixedInput(12000, 11),
         small,
         {1569, 3796, 5084, 6254, 7441, 8538, 9573, 11284, 12000}},
        // The hash of a run of one byte never reaches the cut condition: only max cuts.
        {"zeros", std::string(150000, '\0'), kDefaultParams, {65536, 131072, 150000}},
        {"no longer than min", std::string(4096, 'x'), kDefaultParams, {4096}},
        {"one byte over min", std::string(4097, 'x'), kDefaultParams, {4097}},
        {"empty", "", kDefaultParams, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(cutEnds(c.input, c.params), c.ends) << c.name;
}

// Bytes inserted or removed move the cuts next to the edit; every cut further on stays at
// the same content, shifted by the size of the edit, so its chunk is found in the old file.
TEST(CutPoints, InsertionOrRemovalKeepsTheCutsAfterIt) {
    const std::string original = mixedInput(3 << 20, 3);
    const auto before = cutEnds(original, kDefaultParams);
    struct Case {
        const char* name;
        std::size_t at;
        std::string inserted;
        std::size_t removed;
    };
    const Case cases[] = {
        {"one byte inserted", 500000, "!", 0},
        {"a block inserted", 1200000, mixedInput(70000, 99), 0},
        {"inserted at the start", 0, "header", 0},
        {"one byte removed", 800000, "", 1},
        {"a block removed", 2000000, "", 50000},
        {"a block replaced by a longer one", 1500000, std::string(9000, 'q'), 3000},
    };
    for (const Case& c : cases) {
        std::string edited = original;
        edited.replace(c.at, c.removed, c.inserted);
        const auto after = cutEnds(edited, kDefaultParams);
        // Unsigned wrap-around makes a removal a shift backwards.
        const std::uint64_t shift = c.inserted.size() - c.removed;

        // Cuts after the edit that are not the old ones shifted, and old cuts after the edit
        // that are lost; the cuts inside inserted bytes are new by nature.
        std::size_t changed = 0, lost = 0;
        for (std::uint64_t end : after) {
            if (end <= c.at) {
                // A chunk that ends before the edit holds none of its bytes.
                EXPECT_TRUE(std::binary_search(before.begin(), before.end(), end))
                    << c.name << ": cut at " << end;
            } else if (end > c.at + c.inserted.size()) {
                const std::uint64_t old = static_cast<std::uint64_t>(end - shift);
                if (!std::binary_search(before.begin(), before.end(), old)) ++changed;
            }
        }
        for (std::uint64_t end : before) {
            const std::uint64_t moved = static_cast<std::uint64_t>(end + shift);
            if (end > c.at + c.removed && !std::binary_search(after.begin(), after.end(), moved))
                ++lost;
        }
        // The chunker falls back in step with the old cuts within a few chunks.
        EXPECT_LE(changed, 3u) << c.name;
        EXPECT_LE(lost, 3u) << c.name;
        EXPECT_EQ(after.back(), edited.size()) << c.name;
    }
}

// cutFile reads in buffers of several MiB and carries the rest of each one over: the cuts
// must not depend on where a read ended.
TEST(CutFile, CutsAFileAsInMemoryAcrossItsReads) {
    test::TempDir dir;
    const std::string data = mixedInput((9 << 20) + 12345, 5);
    test::writeFile(dir / "big.bin", data);
    const auto expected = cutEnds(data, kDefaultParams);

    std::vector<std::uint64_t> ends;
    bool bytesMatch = true;
    ASSERT_TRUE(chunk::cutFile(
        dir / "big.bin", kDefaultParams,
        [&](std::uint64_t offset, const std::uint8_t* bytes, std::size_t n) {
            const std::uint64_t start = ends.empty() ? 0 : ends.back();
            EXPECT_EQ(offset, start);
            bytesMatch =
                bytesMatch && data.compare(offset, n, reinterpret_cast<const char*>(bytes), n) == 0;
            ends.push_back(offset + n);
            return true;
        }));
    EXPECT_EQ(ends, expected);
    EXPECT_TRUE(bytesMatch);
}

// The launcher cuts a big old file in pieces on both cores, each running a little into the
// next: together they must find every chunk one pass from the start finds.
TEST(CutFile, PiecesRunningIntoTheNextFindEveryChunkOfOnePass) {
    test::TempDir dir;
    const std::string data = mixedInput((9 << 20) + 777, 8);
    test::writeFile(dir / "big.bin", data);
    std::set<std::pair<std::uint64_t, std::uint64_t>> whole, pieces;
    auto into = [](std::set<std::pair<std::uint64_t, std::uint64_t>>& found) {
        return [&found](std::uint64_t offset, const std::uint8_t*, std::size_t n) {
            found.insert({offset, n});
            return true;
        };
    };
    ASSERT_TRUE(chunk::cutFile(dir / "big.bin", kDefaultParams, into(whole)));
    for (const std::uint64_t piece : {1u << 20, 3u << 20}) {
        SCOPED_TRACE(piece);
        pieces.clear();
        std::uint64_t last = 0;
        for (std::uint64_t start = 0; start < data.size(); start += piece) {
            ASSERT_TRUE(chunk::cutFile(dir / "big.bin", kDefaultParams, into(pieces), start,
                                       piece + 256 * 1024));
            last = std::max(last, std::prev(pieces.end())->first + std::prev(pieces.end())->second);
        }
        EXPECT_TRUE(std::includes(pieces.begin(), pieces.end(), whole.begin(), whole.end()));
        EXPECT_EQ(last, data.size());
        // A piece stops after the chunk that reaches its end: the overlap is all it adds.
        EXPECT_LT(pieces.size(), whole.size() + whole.size() / 4);
    }
}

TEST(CutFile, StopsWhenTheVisitorSaysSoAndFailsOnAMissingFile) {
    test::TempDir dir;
    test::writeFile(dir / "big.bin", mixedInput(1 << 20, 6));
    int calls = 0;
    EXPECT_FALSE(chunk::cutFile(
        dir / "big.bin", kDefaultParams,
        [&](std::uint64_t, const std::uint8_t*, std::size_t) { return ++calls < 3; }));
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(
        chunk::cutFile(dir / "missing.bin", kDefaultParams,
                       [](std::uint64_t, const std::uint8_t*, std::size_t) { return true; }));
}

}  // namespace
}  // namespace zor
