/*
 * Checks reading and writing of the install index and the packs state, and the file metadata they
 * rely on. The index maps game paths to size, write time and digest; a golden file must read back
 * to known entries and be written out again byte for byte. Any damaged entry empties the whole
 * index instead of dropping only that entry. The packs state yields finished part numbers only for
 * the base it was written for.
 */
#include "patcher/install_state.h"

#include "platform/file_meta.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(ZOR_TEST_DATA_DIR) / "patcher";

TEST(InstallIndex, GoldenFileReadsBackAndIsWrittenByteForByte) {
    InstallIndex index = readIndex(kData / "index.json");
    ASSERT_EQ(index.size(), 3u);
    // Sizes use the whole unsigned 64-bit range.
    EXPECT_EQ(index["Data/a.bin"],
              (IndexEntry{18446744073709551615ull, 1,
                          "abababababababababababababababababababababababababababababababab"}));
    // Write times are 100-nanosecond units since 1601, as FileMeta gives them below.
    EXPECT_EQ(index["Data/ру.pak"],
              (IndexEntry{5, 132223104000000000ull,
                          "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"}));
    EXPECT_EQ(index["Hollowpeak.exe"].size, 0u);

    test::TempDir dir;
    ASSERT_TRUE(writeIndex(dir / "index.json", index));
    EXPECT_EQ(test::readFile(dir / "index.json"), test::readFile(kData / "index.json"));
    // No temporary file is left beside the index after writing.
    EXPECT_FALSE(fs::exists(dir / "index.json.tmp"));
}

TEST(InstallIndex, KeysThatNeedEscapingRoundTrip) {
    test::TempDir dir;
    InstallIndex index{{"plain.pak", {1, 2, "h"}},
                       {"quote\"back\\slash\ttab", {3, 4, "x"}},
                       {"Данные/файл.pak", {5, 6, "y"}}};
    ASSERT_TRUE(writeIndex(dir / "index.json", index));
    EXPECT_EQ(readIndex(dir / "index.json"), index);
    // An empty index still writes both members, "files" before "version".
    EXPECT_EQ(indexText({}), R"({"files":{},"version":1})");
}

TEST(InstallIndex, DamagedOrMissingIndexIsEmpty) {
    test::TempDir dir;
    const std::string good = R"({"s":1,"t":2,"h":"x"})";
    const std::string cases[] = {
        "",
        "{",
        R"({"version":1})",
        R"({"version":1,"files":{"a":)" + good + R"(,"b":{"s":1,"h":"x"}}})",
        R"({"version":1,"files":{"a":)" + good + R"(,"b":{"s":"1","t":2,"h":"x"}}})",
        R"({"version":1,"files":{"a":)" + good + R"(,"b":{"s":1,"t":2,"h":3}}})",
        // Only unsigned whole numbers are sizes and times.
        R"({"version":1,"files":{"a":)" + good + R"(,"b":{"s":-1,"t":2,"h":"x"}}})",
        R"({"version":1,"files":{"a":)" + good + R"(,"b":{"s":1,"t":2.5,"h":"x"}}})",
        R"({"version":1,"files":{"a":)" + good + R"(,"b":{"s":1,"t":1e300,"h":"x"}}})",
        R"({"version":1,"files":{"a":)" + good + R"(,"b":7}})",
        R"({"version":1,"files":[)" + good + "]}",
        R"({"version":1,"files":{"a":)" + good + "}} trailing",
    };
    // Each case pairs a good entry "a" with a broken "b", so an empty result shows one bad entry
    // discards the good one too.
    for (const std::string& text : cases) {
        test::writeFile(dir / "index.json", text);
        EXPECT_TRUE(readIndex(dir / "index.json").empty()) << text;
    }
    EXPECT_TRUE(readIndex(dir / "missing.json").empty());
    // The version member is not looked at.
    test::writeFile(dir / "index.json", R"({"version":7,"files":{"a":)" + good + "}}");
    EXPECT_EQ(readIndex(dir / "index.json").size(), 1u);
    // A repeated "files" member replaces the first, as in any JSON reader.
    test::writeFile(dir / "index.json",
                    R"({"files":{"a":)" + good + R"(},"files":{"b":)" + good + "}}");
    EXPECT_EQ(readIndex(dir / "index.json"), (InstallIndex{{"b", {1, 2, "x"}}}));
}

TEST(PacksState, GoldenFileReadsBackForItsBaseOnly) {
    // The stored parts come back only when the stored base equals the one asked for.
    EXPECT_EQ(readPacksState(kData, "r1.2-parts"), (std::set<int>{1, 2}));
    EXPECT_TRUE(readPacksState(kData, "r1.3-parts").empty());

    test::TempDir dir;
    ASSERT_TRUE(writePacksState(dir.path(), "r1.2-parts", {2, 1}));
    EXPECT_EQ(test::readFile(dir / "packs.json"), test::readFile(kData / "packs.json"));

    for (const char* text :
         {"{", R"({"base":"r1.2-parts"})", R"({"base":"r1.2-parts","done":[1,"x"]})"}) {
        // A truncated file, a missing done list, or a non-number in it all give an empty set.
        test::writeFile(dir / "packs.json", text);
        EXPECT_TRUE(readPacksState(dir.path(), "r1.2-parts").empty()) << text;
    }
    // A folder without packs.json gives an empty set.
    EXPECT_TRUE(readPacksState(dir / "none", "").empty());
}

TEST(FileMeta, GivesSizeAndWriteTimeSince1601) {
    test::TempDir dir;
    test::writeFile(dir / "f", "12345");
    // 2020-01-01 00:00:00.5 UTC.
    ASSERT_TRUE(test::setWriteTime(dir / "f", 132223104005000000ull));
    const auto meta = platform::fileMeta(dir / "f");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->size, 5u);
    // The half second is kept: 5000000 units of 100 ns above 132223104000000000.
    EXPECT_EQ(meta->writeTime, 132223104005000000ull);
    // A directory yields no metadata, and neither does a missing path.
    EXPECT_FALSE(platform::fileMeta(dir.path()));
    EXPECT_FALSE(platform::fileMeta(dir / "missing"));
}

}  // namespace
}  // namespace zor
