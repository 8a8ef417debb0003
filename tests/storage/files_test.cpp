/*
 * Tests the storage layer's helpers: hex and SHA-256 digests, cutting a path's folder,
 * UTF-8/UTF-16 and path text conversion, strict UTF-8 validation, ASCII lowercasing, file error
 * texts, whole-file reads, hashing a file with progress callbacks, and atomic file replacement.
 * Most tests work inside a TempDir and check both the returned flag and what the call leaves
 * behind. That way a failing call is seen to keep its output argument and the disk unchanged.
 */
#include "storage/data_folder.h"
#include "storage/digest.h"
#include "storage/text.h"
#include "storage/whole_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <tuple>

namespace zor {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Each byte becomes two lowercase digits, high nibble first, and an empty input gives an empty
// text. sha256Hex is checked against the standard digest of "abc".
TEST(HexLower, TwoDigitsPerByteHighNibbleFirst) {
    EXPECT_EQ(hexLower(std::string("\x00\xab", 2)), "00ab");
    EXPECT_EQ(hexLower(""), "");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FolderOfPath, CutsAtTheLastSeparatorOfEitherKind) {
    EXPECT_EQ(folderOfPath("C:\\a\\b\\app.exe"), "C:\\a\\b");
    EXPECT_EQ(folderOfPath("/opt/zor/ZorLauncher"), "/opt/zor");
    EXPECT_EQ(folderOfPath("C:\\a/b\\c/app"), "C:\\a/b\\c");
    EXPECT_EQ(folderOfPath("app"), "app");
}

TEST(ModuleFolder, IsTheFolderOfTheTestProgram) {
    fs::path folder = moduleFolder();
    // ZOR_EXE_SUFFIX is a string literal joined at compile time to the test binary's name. The
    // next check requires the folder to have no trailing separator.
    EXPECT_TRUE(fs::exists(folder / ("test_storage" ZOR_EXE_SUFFIX)));
    EXPECT_NE(folder.native().back(), fs::path::preferred_separator);
}

// ensureFolder creates missing parents and succeeds again on an existing folder. It fails on an
// empty path and when a regular file already holds the name.
TEST(EnsureFolder, CreatesParentsAndRefusesEmpty) {
    TempDir dir;
    EXPECT_TRUE(ensureFolder(dir / "a/b/c"));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(ensureFolder(dir / "a/b/c"));
    EXPECT_FALSE(ensureFolder(""));
    writeFile(dir / "file", "x");
    EXPECT_FALSE(ensureFolder(dir / "file"));
}

// The round trip includes a character outside the Basic Multilingual Plane, which needs a
// surrogate pair in UTF-16. Embedded NULs are kept, and each invalid or cut sequence becomes
// U+FFFD. A lone high surrogate turns into the UTF-8 bytes of U+FFFD.
TEST(Utf, RoundTripsAndReplacesBrokenInput) {
    const std::string text = "Игра ф 𝄞 z";
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(text)), text);
    EXPECT_EQ(utf8ToUtf16(""), u"");
    EXPECT_EQ(utf8ToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
    // The literal is split so the hex escape ends at ff instead of also consuming the b.
    EXPECT_EQ(utf8ToUtf16("a\xff"
                          "b"),
              u"a\uFFFDb");
    EXPECT_EQ(utf8ToUtf16("\xd1"), u"\uFFFD");                      // cut sequence
    // A byte that can start no sequence is replaced on its own, and each stray continuation byte
    // after it is replaced separately, giving three replacement characters.
    EXPECT_EQ(utf8ToUtf16("\xf5\x80\x80"), u"\uFFFD\uFFFD\uFFFD");  // no such lead byte
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

// utf8ToPath and pathToUtf8 invert each other for every text, the empty one included. A / in the
// text separates path elements, so filename and parent_path split there.
TEST(PathText, TextsRoundTripAndSlashSeparatesFolders) {
    const std::string texts[] = {"", "Холлоупик", "Игры Зорвейн/Холлоупик", "a\\b c.pak", "𝄞 ё"};
    for (const std::string& text : texts) EXPECT_EQ(pathToUtf8(utf8ToPath(text)), text) << text;
    const fs::path folder = utf8ToPath("Игры Зорвейн/Холлоупик");
    EXPECT_EQ(pathToUtf8(folder.filename()), "Холлоупик");
    EXPECT_EQ(pathToUtf8(folder.parent_path()), "Игры Зорвейн");
}

// Creates nested folders with non-ASCII names on disk and walks them back. The relative path of
// the only regular file, turned into text, must equal the same path built element by element.
TEST(PathText, NamesComeBackFromTheFileSystemAsTheSameTexts) {
    TempDir dir;
    const fs::path file = dir.path() / utf8ToPath("Игры Зорвейн/Холлоупик/карта мира.pak");
    writeFile(file, "x");
    std::string found;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        if (entry.is_regular_file())
            found = pathToUtf8(entry.path().lexically_relative(dir.path()));
    EXPECT_EQ(found, pathToUtf8(utf8ToPath("Игры Зорвейн") / utf8ToPath("Холлоупик") /
                                utf8ToPath("карта мира.pak")));
    std::string content;
    EXPECT_TRUE(readWholeFile(file, content));
    EXPECT_EQ(content, "x");
}

// Accepts code points up to U+10FFFF, including a BOM and NUL. Rejects overlong forms, surrogates,
// values above that limit, cut or misplaced continuation bytes and impossible lead bytes.
TEST(Utf, ValidUtf8IsStrict) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"Игра ф 𝄞 z", true},
        {"\xEF\xBB\xBF\xD0\x9F", true},  // a BOM is a character like any other
        {std::string("a\0b", 3), true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xC0\xAF", false},          // overlong "/"
        {"\xE0\x9F\xBF", false},      // overlong three bytes
        {"\xF0\x8F\xBF\xBF", false},  // overlong four bytes
        {"\xED\xA0\x80", false},      // a surrogate
        {"ok\xD0", false},            // cut short
        {"\xD0x", false},             // not a continuation
        {"\x80", false},              // continuation first
        {"\xF5\x80\x80\x80", false},  // no such lead byte
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(isValidUtf8(text), valid) << text;
}

// Only A to Z change, and the bytes of multibyte UTF-8 letters pass through. @ [ ` { sit right
// next to the two alphabets and catch off-by-one range checks.
TEST(AsciiLower, ChangesOnlyAToZ) {
    EXPECT_EQ(asciiLower("C:\\GAMES\\Zor\xD0\x98\xC3\x84.EXE"),
              "c:\\games\\zor\xD0\x98\xC3\x84.exe");
    EXPECT_EQ(asciiLower("@[`{"), "@[`{");  // the neighbours of both alphabets
}

// The numeric code follows the context in parentheses, whatever the code means. A negative int
// prints as its unsigned 32-bit value, so 0x80070070 becomes 2147942512.
TEST(DescribeFileError, ContextAndTheSystemsCode) {
    const std::tuple<const char*, int, const char*> cases[] = {
        {"ошибка записи на диск", 28, "ошибка записи на диск (28)"},
        {"не удалось записать файл", 2, "не удалось записать файл (2)"},
        {"ошибка записи на диск", 112, "ошибка записи на диск (112)"},
        // A network-like code is still a disk error here.
        {"ошибка записи на диск", 110, "ошибка записи на диск (110)"},
        // Windows codes with the high bit set read as unsigned.
        {"не удалось записать файл", static_cast<int>(0x80070070u),
         "не удалось записать файл (2147942512)"},
    };
    for (const auto& [context, code, text] : cases)
        EXPECT_EQ(describeFileError(context, code), text) << code;
}

// On success the output is replaced entirely, even by an empty text, and NUL and 0xFF bytes
// survive. On failure the earlier content stays.
TEST(ReadWholeFile, ReadsEmptyAndBinaryFilesAndLeavesOutputOnFailure) {
    TempDir dir;
    writeFile(dir / "empty", "");
    writeFile(dir / "bin", std::string("a\0b\xff", 4));
    std::string out = "keep";
    EXPECT_TRUE(readWholeFile(dir / "empty", out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(readWholeFile(dir / "bin", out));
    EXPECT_EQ(out, std::string("a\0b\xff", 4));
    out = "keep";
    EXPECT_FALSE(readWholeFile(dir / "missing", out));
    EXPECT_EQ(out, "keep");
}

// Callback target for sha256OfFile: record casts the context pointer back to the log and appends
// each reported byte count.
struct ProgressLog {
    std::vector<std::uint64_t> calls;
    static void record(void* ctx, std::uint64_t bytes) {
        static_cast<ProgressLog*>(ctx)->calls.push_back(bytes);
    }
};

// An empty file hashes to the digest of no input and reports no progress at all.
TEST(Sha256OfFile, EmptyFileHasTheEmptyDigestAndNoProgress) {
    TempDir dir;
    writeFile(dir / "empty", "");
    ProgressLog log;
    std::string hex;
    ASSERT_TRUE(sha256OfFile(dir / "empty", hex, {&ProgressLog::record, &log}));
    EXPECT_EQ(hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(log.calls.empty());
}

// 2.5 MiB of patterned bytes gives one progress call per full 1 MiB read and one for the 512 KiB
// tail: 1048576, 1048576, 524288. Each call carries that chunk's size, not a running total.
TEST(Sha256OfFile, ReportsEachMegabyteAndMatchesTheBufferDigest) {
    TempDir dir;
    std::string content(2 * 1048576 + 524288, '\0');
    // i * 31 + 7, truncated to char, varies the bytes, so a chunk read twice or skipped would
    // change the digest.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
    writeFile(dir / "big", content);
    ProgressLog log;
    std::string hex;
    ASSERT_TRUE(sha256OfFile(dir / "big", hex, {&ProgressLog::record, &log}));
    EXPECT_EQ(hex, sha256Hex(content));
    EXPECT_EQ(log.calls, (std::vector<std::uint64_t>{1048576, 1048576, 524288}));
}

TEST(Sha256OfFile, MissingFileLeavesTheTextAlone) {
    TempDir dir;
    std::string hex = "before";
    // A missing file returns false and leaves the output text untouched.
    EXPECT_FALSE(sha256OfFile(dir / "missing", hex));
    EXPECT_EQ(hex, "before");
}

// Shorter new content fully replaces longer old content, no settings.json.tmp remains beside the
// target, and empty content still creates the file.
TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    TempDir dir;
    writeFile(dir / "settings.json", "old content that is longer");
    ASSERT_TRUE(writeFileAtomic(dir / "settings.json", "new"));
    EXPECT_EQ(readFile(dir / "settings.json"), "new");
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
    ASSERT_TRUE(writeFileAtomic(dir / "empty", ""));
    EXPECT_TRUE(fs::exists(dir / "empty"));
}

TEST(WriteFileAtomic, FailsWithoutHarmWhenTheFolderIsMissing) {
    TempDir dir;
    // With the parent folder missing, the write fails and does not create that folder.
    EXPECT_FALSE(writeFileAtomic(dir / "missing/settings.json", "x"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(WriteFileAtomic, ReplacesAReadOnlyTarget) {
    TempDir dir;
    writeFile(dir / "state", "old");
    // The target keeps only owner read permission, yet writeFileAtomic must still replace it.
    fs::permissions(dir / "state", fs::perms::owner_read);
    EXPECT_TRUE(writeFileAtomic(dir / "state", "new"));
    EXPECT_EQ(readFile(dir / "state"), "new");
}

}  // namespace
}  // namespace zor
