/*
 * Checks the chunk table format: a table frame encoded from a footer and its entries, the footer
 * read back from its fixed-size tail, the entries parsed against the manifest's size of the file,
 * and the cutting of chunk hashes. validTable gives one consistent table, and each refusal case
 * changes a single thing in a fresh copy of it. footerLayout writes the footer bytes by hand, and
 * footerBytes and entryBytes slice an encoded frame into its footer and entries, so parsing is
 * tested apart from encoding.
 */
#include "chunk/chunk_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zor {
namespace {

using namespace chunk;

// Minimum, average and maximum chunk size, in the order footerLayout writes them; the refusal
// cases below rely on min 4096 and max 65536.
constexpr ChunkParams kParams{4096, 16384, 65536};

// A table as a publisher writes it: raw sizes within the parameters, frames a little smaller.
struct Table {
    Footer footer;
    std::vector<ChunkEntry> entries;
};

// Raw sizes sum to 119732 and packed sizes to 10013 + 32781 + 2061 + 15013 + 63 = 59931. The sizes
// cover a chunk at max (65536), one at min (4096) and a last chunk of 100, below min, which is
// allowed only because it is last.
Table validTable() {
    Table t;
    t.footer.params = kParams;
    t.footer.hashBytes = kDefaultHashBytes;
    const std::uint32_t raws[] = {20000, 65536, 4096, 30000, 100};
    for (std::uint32_t raw : raws) {
        ChunkEntry e;
        e.rawSize = raw;
        e.packedSize = raw / 2 + 13;
        // Only the first hashBytes of the hash are set from the raw size.
        for (std::uint8_t i = 0; i < t.footer.hashBytes; ++i)
            e.hash[i] = static_cast<std::uint8_t>(raw + i);
        t.entries.push_back(e);
        t.footer.rawSize += e.rawSize;
        t.footer.framesSize += e.packedSize;
    }
    t.footer.count = static_cast<std::uint32_t>(t.entries.size());
    return t;
}

// The footer's bytes as the format lays them out, written here apart from the product's
// encoder so that a change of layout shows.
std::string footerLayout(const Footer& f, std::uint8_t version = kTableVersion) {
    std::string out;
    // Writes the low `bytes` bytes of value, least significant first (little-endian).
    auto put = [&](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    };
    put(f.framesSize, 8);
    put(f.rawSize, 8);
    put(f.count, 4);
    put(f.params.min, 4);
    put(f.params.avg, 4);
    put(f.params.max, 4);
    // The fields before come to 32 bytes, so hashBytes is byte 32 and the version byte 33; with
    // the two zero bytes and the four-letter magic the footer is 40 bytes, and the magic ends at
    // byte 39.
    put(f.hashBytes, 1);
    put(version, 1);
    put(0, 2);
    out += "ZKCT";
    return out;
}

std::string_view footerBytes(const std::string& frame) {
    return std::string_view(frame).substr(frame.size() - kFooterSize);
}

std::string_view entryBytes(const std::string& frame) {
    return std::string_view(frame).substr(kFrameHeaderSize,
                                          frame.size() - kFrameHeaderSize - kFooterSize);
}

TEST(ChunkTable, ReadsBackWhatWasWritten) {
    const Table t = validTable();
    const std::string frame = encodeTableFrame(t.footer, t.entries);
    // The encoder's frame must match the footer's own account of the table frame's size.
    ASSERT_EQ(frame.size(), t.footer.tableFrameSize());
    // A zstd skippable frame whose size covers the rest of the object.
    EXPECT_EQ(frame.substr(0, 8), std::string("\x5a\x2a\x4d\x18", 4) +
                                      std::string(1, static_cast<char>(frame.size() - 8)) +
                                      std::string("\x00\x00\x00", 3));
    EXPECT_EQ(footerBytes(frame), footerLayout(t.footer));

    const auto footer = parseFooter(footerBytes(frame));
    ASSERT_TRUE(footer);
    EXPECT_EQ(footer->framesSize, t.footer.framesSize);
    EXPECT_EQ(footer->rawSize, t.footer.rawSize);
    EXPECT_EQ(footer->count, 5u);
    EXPECT_EQ(footer->params.min, kParams.min);
    EXPECT_EQ(footer->params.avg, kParams.avg);
    EXPECT_EQ(footer->params.max, kParams.max);
    EXPECT_EQ(footer->hashBytes, kDefaultHashBytes);

    ChunkTable table;
    ASSERT_EQ(parseEntries(*footer, entryBytes(frame), t.footer.rawSize, table), "");
    ASSERT_EQ(table.entries.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(table.entries[i].rawSize, t.entries[i].rawSize);
        EXPECT_EQ(table.entries[i].packedSize, t.entries[i].packedSize);
        EXPECT_EQ(table.entries[i].hash, t.entries[i].hash);
    }
    // Offsets are running sums with a leading 0, one more than the entries; the last raw offset is
    // the footer's raw size, the last packed offset its frames' size.
    EXPECT_EQ(table.rawOffsets,
              (std::vector<std::uint64_t>{0, 20000, 85536, 89632, 119632, 119732}));
    EXPECT_EQ(table.packedOffsets,
              (std::vector<std::uint64_t>{0, 10013, 42794, 44855, 59868, 59931}));
}

// A footer from the server is refused when it cannot describe an object the publisher wrote.
TEST(ChunkTable, FooterRefusals) {
    struct Case {
        const char* name;
        std::function<void(Footer&)> changeFooter;
        std::function<void(std::string&)> changeBytes;
        bool accepted;
    };
    // Cases that change nothing at one stage use these.
    const auto none = [](Footer&) {};
    const auto same = [](std::string&) {};
    const Case cases[] = {
        {"as written", none, same, true},
        {"wrong magic", none, [](std::string& b) { b[39] = 'X'; }, false},
        {"wrong version", none, [](std::string& b) { b[33] = kTableVersion + 1; }, false},
        {"one byte short", none, [](std::string& b) { b.erase(0, 1); }, false},
        {"hash bytes below the least", [](Footer& f) { f.hashBytes = kLeastHashBytes - 1; }, same,
         false},
        {"hash bytes at the least", [](Footer& f) { f.hashBytes = kLeastHashBytes; }, same, true},
        {"hash bytes at 32", [](Footer& f) { f.hashBytes = 32; }, same, true},
        {"hash bytes above the digest", [](Footer& f) { f.hashBytes = 33; }, same, false},
        {"no chunks", [](Footer& f) { f.count = 0; }, same, false},
        {"no raw bytes", [](Footer& f) { f.rawSize = 0; }, same, false},
        // 119732 raw bytes hold at most 119732 / 4096 + 1 = 30 chunks and at least 2.
        {"count at its most", [](Footer& f) { f.count = 30; }, same, true},
        {"more chunks than min-sized ones fit", [](Footer& f) { f.count = 31; }, same, false},
        {"count at its least", [](Footer& f) { f.count = 2; }, same, true},
        {"fewer chunks than max-sized ones need", [](Footer& f) { f.count = 1; }, same, false},
        {"count far out of bounds", [](Footer& f) { f.count = 0xffffffffu; }, same, false},
        {"min below the least", [](Footer& f) { f.params.min = kLeastMinChunk - 1; }, same, false},
        {"avg not a power of two", [](Footer& f) { f.params.avg = 16000; }, same, false},
        {"max above the most", [](Footer& f) { f.params.max = kMostMaxChunk + 1; }, same, false},
        {"min above avg", [](Footer& f) { f.params.min = 20000; }, same, false},
        {"frames fewer bytes than chunks", [](Footer& f) { f.framesSize = 4; }, same, false},
        {"frames far larger than their chunks", [](Footer& f) { f.framesSize = f.rawSize * 2; },
         same, false},
        {"raw size of petabytes", [](Footer& f) { f.rawSize = 1ull << 50; }, same, false},
    };
    // The footer is changed before footerLayout encodes it and the bytes after, so byte-level
    // damage reaches parseFooter with no encoder in between.
    for (const Case& c : cases) {
        Table t = validTable();
        c.changeFooter(t.footer);
        std::string bytes = footerLayout(t.footer);
        c.changeBytes(bytes);
        EXPECT_EQ(parseFooter(bytes).has_value(), c.accepted) << c.name;
    }
}

// Entries that do not add up to the footer, or break the parameters, are refused with the
// reason; the footer itself is valid in every case.
TEST(ChunkTable, EntryRefusals) {
    struct Case {
        const char* name;
        std::function<void(std::vector<ChunkEntry>&)> change;
        // Added to the footer's raw size to give the manifest's size passed to parseEntries.
        std::uint64_t manifestSizeDelta;
        // Bytes removed from the end of the entries before parsing.
        std::size_t bytesCut;
        std::string reason;
    };
    const auto none = [](std::vector<ChunkEntry>&) {};
    const Case cases[] = {
        {"as written", none, 0, 0, ""},
        {"raw total other than the manifest's", none, 1, 0, "размер в таблице частей не совпадает"},
        {"entries cut short", none, 0, 1, "таблица частей неполная"},
        {"a frame longer, the next shorter",
         [](auto& e) {
             // Packed sizes keep their sum, and 32881 and 1961 both stay in bounds for their
             // chunks, so this is accepted.
             e[1].packedSize += 100;
             e[2].packedSize -= 100;
         },
         0, 0, ""},
        {"frames that do not add up to the frames' size", [](auto& e) { e[1].packedSize += 1; }, 0,
         0, "сжатые части не складываются в объект"},
        {"raw sizes that do not add up to the file", [](auto& e) { e[0].rawSize -= 1; }, 0, 0,
         "части не складываются в файл"},
        {"a chunk above max",
         [](auto& e) {
             // Chunk 1 becomes 65537, one above max, while the raw total is unchanged.
             e[1].rawSize += 1;
             e[0].rawSize -= 1;
         },
         0, 0, "размер части вне границ"},
        {"a chunk below min that is not the last",
         [](auto& e) {
             // Chunk 2 becomes 4095, below min, and is not the last, so the last-chunk exception
             // does not cover it.
             e[2].rawSize -= 1;
             e[3].rawSize += 1;
         },
         0, 0, "размер части вне границ"},
        {"an empty chunk",
         [](auto& e) {
             // The last chunk is emptied and its 100 bytes moved to chunk 3, keeping the raw
             // total.
             e[3].rawSize += e[4].rawSize;
             e[4].rawSize = 0;
         },
         0, 0, "размер части вне границ"},
        {"an empty frame",
         [](auto& e) {
             e[3].packedSize += e[4].packedSize;
             e[4].packedSize = 0;
         },
         0, 0, "размер сжатой части вне границ"},
        {"a frame far above its chunk",
         [](auto& e) {
             // The 100-byte last chunk would need 2063 packed bytes; moving them from chunk 3
             // keeps the frames' total.
             e[4].packedSize += 2000;
             e[3].packedSize -= 2000;
         },
         0, 0, "размер сжатой части вне границ"},
    };
    // Changed entries go through the encoder with the footer from validTable, so the footer stays
    // valid and only parseEntries can notice the change.
    for (const Case& c : cases) {
        Table t = validTable();
        c.change(t.entries);
        const std::string frame = encodeTableFrame(t.footer, t.entries);
        const auto footer = parseFooter(footerBytes(frame));
        ASSERT_TRUE(footer) << c.name;
        std::string_view entries = entryBytes(frame);
        entries.remove_suffix(c.bytesCut);
        ChunkTable table;
        EXPECT_EQ(parseEntries(*footer, entries, t.footer.rawSize + c.manifestSizeDelta, table),
                  c.reason)
            << c.name;
    }
}

TEST(ChunkTable, HashKeepsOnlyItsBytes) {
    const std::string data = "abc";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    // Keeps all 32 bytes of the digest; only the first and last bytes are compared.
    const ChunkHash full = chunkHash(bytes, data.size(), 32);
    // SHA-256("abc")
    EXPECT_EQ(full[0], 0xba);
    EXPECT_EQ(full[31], 0xad);
    const ChunkHash cut = chunkHash(bytes, data.size(), kLeastHashBytes);
    // A hash cut to kLeastHashBytes keeps the digest's leading bytes and leaves every later byte
    // zero.
    for (std::size_t i = 0; i < full.size(); ++i)
        EXPECT_EQ(cut[i], i < kLeastHashBytes ? full[i] : 0) << i;
}

}  // namespace
}  // namespace zor
