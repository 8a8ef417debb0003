// Extraction of packed parts into a game folder. Folder rights, a file size limit, links and
// a folder as the part are staged in posix/; files another program holds in win32/.
#include "extract_fixture.h"

#include "support/player_rights.h"

namespace zor {
namespace {

namespace fs = std::filesystem;
using namespace test;

TEST_F(Extract, PlacesEveryFileWithItsContentAndReportsItInOrder) {
    std::vector<PartEntry> entries = {
        {"Hollowpeak.exe", "MZ binary"},
        {"Data\\x.pak", randomBytes(300000, 1)},
        {"data/deep/nested/Карта.txt", "текст"},
        {"empty.cfg", ""},
        {"a/./b", "dot piece"},
    };
    // Two frames back to back: a part may hold several.
    std::string raw = rawPart(entries);
    // The raw stream is split at byte 1000 into two frames, so decoding has to carry on across a
    // frame boundary in the middle of the entries.
    writeFile(part, zstdFrame(raw.substr(0, 1000)) + zstdFrame(raw.substr(1000), 19));

    Outcome run = extract();
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.placed,
              (std::vector<std::string>{"Hollowpeak.exe", "Data\\x.pak",
                                        "data/deep/nested/Карта.txt", "empty.cfg", "a/./b"}));
    // The backslash in the entry name became a folder separator.
    EXPECT_EQ(readFile(game / "Data/x.pak"), entries[1].content);
    EXPECT_EQ(readFile(game / utf8ToPath("data/deep/nested/Карта.txt")), "текст");
    EXPECT_TRUE(fs::exists(game / "empty.cfg"));
    EXPECT_EQ(fs::file_size(game / "empty.cfg"), 0u);
    // The "." piece drops out when the path is resolved, so "a/./b" lands at a/b.
    EXPECT_EQ(readFile(game / "a/b"), "dot piece");
    // Exactly five files means the extraction left no temporary file beside its targets.
    EXPECT_EQ(filesBelow(game).size(), 5u);  // no temporary file left
    // The written count is the sum of the content sizes: 9, 300000, 10 (the UTF-8 bytes of the
    // Cyrillic text), 0 and 9.
    EXPECT_EQ(run.written, 9 + 300000 + std::string("текст").size() + 0 + 9);
}

TEST_F(Extract, IncompressibleContentAcrossManyReaderBuffers) {
    // Stored blocks, sizes that do not fall on the reader's buffer boundaries.
    for (std::size_t size : {std::size_t{3 * kMiB + 17}, std::size_t{4 * 131072 - 10}}) {
        // Random content is incompressible, so zstd stores it as-is. Neither size is a whole
        // multiple of 131072, so reads end partway through a buffer.
        std::string content = randomBytes(size, static_cast<unsigned>(size));
        Outcome run = extractRaw(rawPart({{"blob.bin", content}}));
        EXPECT_EQ(run.error, "") << size;
        // EXPECT_TRUE on the comparison, rather than EXPECT_EQ, keeps a failure from printing
        // megabytes of content.
        EXPECT_TRUE(readFile(game / "blob.bin") == content) << size;
    }
}

// A minimal zstd frame by hand: no content size, the given window log, one raw last block.
std::string handFrame(int windowLog, std::string_view content) {
    // The zstd frame magic number comes first.
    std::string f = "\x28\xB5\x2F\xFD";
    f += '\0';                                      // frame header descriptor: nothing optional
    // The exponent goes in the top five bits and gives a window of 1 << (10 + exponent). windowLog
    // 20 gives the byte 0x50.
    f += static_cast<char>((windowLog - 10) << 3);  // window descriptor: exponent, mantissa 0
    // Bit 0 marks the last block, and a block type of zero in bits 1–2 means raw. For 5 bytes of
    // content this is 5 << 3 | 1 = 41, written as three little-endian bytes.
    std::uint32_t block = static_cast<std::uint32_t>(content.size()) << 3 | 1;  // raw, last
    f += static_cast<char>(block & 0xFF);
    f += static_cast<char>((block >> 8) & 0xFF);
    f += static_cast<char>((block >> 16) & 0xFF);
    f += content;
    return f;
}

TEST_F(Extract, BrokenStreamsFailWithTheirTexts) {
    const std::string header = part_format::header();
    const std::string oneEntry = rawPart({{"a.txt", "hello"}}, false);
    struct Case {
        const char* name;
        std::string fileBytes;
        std::string error;
    };
    // Per the window cases, a frame declaring a window of 1 << 27 bytes (128 MiB) must decode,
    // while 1 << 28 must be refused by the decoder.
    const Case cases[] = {
        {"header and terminator only", zstdFrame(header + part_format::terminator()), ""},
        {"no terminator", zstdFrame(header), "часть клиента обрывается"},
        {"empty file", "", "часть клиента повреждена"},
        {"fewer than 8 bytes", zstdFrame("ZORP\1\0\0"), "часть клиента повреждена"},
        {"wrong magic", zstdFrame("ZORQ\1\0\0\0\0\0"), "часть клиента повреждена"},
        {"version 2", zstdFrame(part_format::header(2) + part_format::terminator()),
         "часть клиента повреждена"},
        {"not zstd", "plain text, not a part", "ошибка распаковки: Unknown frame descriptor"},
        {"corrupt block", handFrame(20, "").substr(0, 6) + std::string("\x0F\0\0x", 4),
         "ошибка распаковки: Data corruption detected"},
        {"window of 128 MiB", handFrame(27, header + part_format::terminator()), ""},
        {"window above 128 MiB", handFrame(28, header + part_format::terminator()),
         "ошибка распаковки: Frame requires too much memory for decoding"},
        {"cut in the name length", zstdFrame(header + "\x05"), "часть клиента обрывается"},
        {"cut in the digest", zstdFrame(oneEntry.substr(0, 8 + 2 + 5 + 8 + 10)),
         "часть клиента обрывается"},
        {"cut in the content", zstdFrame(oneEntry.substr(0, oneEntry.size() - 2)),
         "часть клиента обрывается"},
        {"compressed bytes cut",
         zstdFrame(rawPart({{"r.bin", randomBytes(50000, 3)}})).substr(0, 20000),
         "часть клиента обрывается"},
    };
    for (const Case& c : cases) {
        fs::remove_all(game);
        fs::create_directories(game);
        writeFile(part, c.fileBytes);
        Outcome run = extract();
        EXPECT_EQ(run.error, c.error) << c.name;
        // Every broken stream leaves the game folder empty, and so does the well-formed stream
        // that holds no entries.
        EXPECT_EQ(filesBelow(game), std::vector<std::string>{}) << c.name;
    }
}

// Per these cases, a path is refused if it is empty, starts with either separator, contains a
// colon anywhere, has an empty piece (doubled or trailing separator) or has a ".." piece. A "."
// piece and names that merely contain dots pass.
TEST(IsSafePartPath, RefusesEscapesAndEmptyPieces) {
    struct Case {
        const char* path;
        bool safe;
    };
    const Case cases[] = {
        {"a.txt", true},   {"a/./b", true},   {"Data\\x.pak", true}, {"a/b\\c", true},
        {".hidden", true}, {"a..b", true},    {"Карта/файл", true},  {"...", true},
        {"", false},       {"a/../b", false}, {"..", false},         {"/a", false},
        {"\\a", false},    {"C:x", false},    {"a:b/c", false},      {"a//b", false},
        {"a\\\\b", false}, {"a/", false},     {"a\\", false},        {"a\\..\\b", false},
        {"../a", false},   {"a/..", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSafePartPath(c.path), c.safe) << c.path;
}

TEST_F(Extract, RefusedPathStopsWithItsTextAndKeepsEarlierFiles) {
    for (const char* bad : {"a/../b", "/a", "\\a", "C:x", "a//b", "a/"}) {
        fs::remove_all(game);
        fs::create_directories(game);
        // The bad entry sits between two good ones: the first must already be placed, and the
        // third must never be reached.
        Outcome run = extractRaw(rawPart({{"first.txt", "1"}, {bad, "evil"}, {"third.txt", "3"}}));
        EXPECT_EQ(run.error, std::string("недопустимый путь в части клиента: ") + bad);
        EXPECT_EQ(filesBelow(game), std::vector<std::string>{"first.txt"}) << bad;
        // Nothing may appear beside the game folder, whatever the bad path pointed at.
        EXPECT_FALSE(fs::exists(dir / "b")) << bad;
    }
}

TEST_F(Extract, DigestMismatchInTheThirdEntryKeepsTheFirstTwo) {
    Outcome run = extractRaw(rawPart({{"one.txt", "1"},
                                      {"sub/two.txt", "2"},
                                      {"sub/three.txt", "3", std::string(32, 'x')},
                                      {"four.txt", "4"}}));
    // The third entry carries a wrong 32-byte digest. Its file is not kept, and extraction stops
    // before the fourth.
    EXPECT_EQ(run.error, "файл в части клиента повреждён: sub/three.txt");
    EXPECT_EQ(run.placed, (std::vector<std::string>{"one.txt", "sub/two.txt"}));
    EXPECT_EQ(filesBelow(game), (std::vector<std::string>{"one.txt", "sub/two.txt"}));
}

TEST_F(Extract, EmptyFileNeedsTheDigestOfEmptyInput) {
    // An empty entry is still checked against its digest: one computed over "x" is refused.
    Outcome run = extractRaw(rawPart({{"empty.txt", "", sha256Of("x", 1)}}));
    EXPECT_EQ(run.error, "файл в части клиента повреждён: empty.txt");
    EXPECT_EQ(filesBelow(game), std::vector<std::string>{});
}

TEST_F(Extract, CancelDuringTheSecondOfFiveFinishesItThenStops) {
    std::vector<PartEntry> entries;
    for (int i = 1; i <= 5; ++i)
        entries.push_back({"f" + std::to_string(i), randomBytes(2 * kMiB, i)});
    writeFile(part, zstdFrame(rawPart(entries)));
    TargetForPath below = targetsBelow(game);
    // The flag goes up once the second file's target is chosen, i.e. while it is written.
    Outcome run = extract([&](const std::string& path) {
        // The flag is raised inside the target callback for f2. Per the expectations, the file
        // being written is finished, checked and reported before extraction stops, and f3 is never
        // started.
        if (path == "f2") cancel = true;
        return below(path);
    });
    EXPECT_EQ(run.error, "отменено");
    EXPECT_EQ(run.placed, (std::vector<std::string>{"f1", "f2"}));
    EXPECT_EQ(filesBelow(game), (std::vector<std::string>{"f1", "f2"}));
    EXPECT_TRUE(readFile(game / "f2") == entries[1].content);
}

TEST_F(Extract, CancelBeforeTheFirstEntry) {
    // Cancelled before extraction starts, so not even the first entry is written.
    cancel = true;
    Outcome run = extractRaw(rawPart({{"f1", "x"}}));
    EXPECT_EQ(run.error, "отменено");
    EXPECT_EQ(filesBelow(game), std::vector<std::string>{});
}

TEST_F(Extract, ContentIsCopiedInWholeMebibyteChunks) {
    // A 2.5 MiB file goes through in 1, 1 and 0.5 MiB steps: a stream cut inside a chunk
    // shows how many whole chunks were counted before it.
    const std::string content = randomBytes(5 * kMiB / 2, 7);
    const std::string full = rawPart({{"big.bin", content}});
    // The content is the last thing in the stream apart from the 2 bytes of the terminator, which
    // are put back for the complete case.
    const std::size_t contentStart = full.size() - 2 - content.size();
    struct Case {
        std::size_t contentBytes;
        std::uint64_t written;
        const char* error;
    };
    // The counter moves only per whole 1 MiB chunk, plus the final 0.5 MiB. A cut at 0.5 MiB
    // counts 0, at 1.5 MiB counts 1 MiB, and both 2 MiB + 1 and one byte short count 2 MiB. Any
    // cut leaves no file.
    const Case cases[] = {
        {kMiB / 2, 0, "часть клиента обрывается"},
        {3 * kMiB / 2, kMiB, "часть клиента обрывается"},
        {2 * kMiB + 1, 2 * kMiB, "часть клиента обрывается"},
        {content.size() - 1, 2 * kMiB, "часть клиента обрывается"},
        {content.size(), 5 * kMiB / 2, ""},
    };
    for (const Case& c : cases) {
        std::string raw = full.substr(0, contentStart + c.contentBytes);
        if (c.contentBytes == content.size()) raw += part_format::terminator();
        Outcome run = extractRaw(raw);
        EXPECT_EQ(run.error, c.error) << c.contentBytes;
        EXPECT_EQ(run.written, c.written) << c.contentBytes;
        EXPECT_EQ(filesBelow(game).size(), *c.error ? 0u : 1u) << c.contentBytes;
    }
}

TEST_F(Extract, TargetThatCannotBeReplacedKeepsNoTemporaryFile) {
    // A folder at the target path means the file cannot be put in place.
    writeFile(game / "Data/x.pak/inside", "a folder stands where the file goes");
    Outcome run = extractRaw(rawPart({{"Data/x.pak", "content"}}));
    EXPECT_EQ(run.error, "не удалось записать Data/x.pak (игра запущена?)");
    // The temporary ".zorpart" file is expected to be gone after the failure.
    EXPECT_FALSE(fs::exists(game / "Data/x.pak.zorpart"));
}

// A read-only file is replaced all the same, by the player, in whose way its mode (POSIX) or
// its read-only attribute (Windows) really stands.
TEST_F(Extract, ReadOnlyTargetIsReplaced) {
    writeFile(game / "Data/x.pak", "old content");
    fs::permissions(game / "Data/x.pak",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    writeFile(part, zstdFrame(rawPart({{"Data\\x.pak", "new content"}})));
    handToPlayer(dir.path());
    EXPECT_TRUE(runAsPlayer([&] {
        std::atomic<std::uint64_t> written{0};
        // No placement callback is passed. Success is judged only by an empty error text.
        return extractPart(part, targetsBelow(game), nullptr, cancel, written).empty();
    }));
    EXPECT_EQ(readFile(game / "Data/x.pak"), "new content");
}

}  // namespace
}  // namespace zor
