// Extraction against what Windows puts in the way: the read-only attribute, and a file the
// running game holds open.
#include "pack/extract_fixture.h"

#include "support/win32/held_file.h"

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::Extract;
using test::filesBelow;
using test::Outcome;
using test::rawPart;
using test::readFile;
using test::writeFile;

TEST_F(Extract, ReadOnlyTargetIsReplaced) {
    writeFile(game / "Data/x.pak", "old content");
    fs::permissions(game / "Data/x.pak", fs::perms::owner_read); // the read-only attribute
    EXPECT_EQ(extractRaw(rawPart({{"Data\\x.pak", "new content"}})).error, "");
    EXPECT_EQ(readFile(game / "Data/x.pak"), "new content");
}

TEST_F(Extract, HeldTargetStaysAndKeepsNoTemporaryFile) {
    writeFile(game / "Data/x.pak", "old content");
    test::HeldFile running(game / "Data/x.pak");
    ASSERT_TRUE(running.held());
    Outcome run = extractRaw(rawPart({{"ok.txt", "1"}, {"Data/x.pak", "new content"}}));
    EXPECT_EQ(run.error, "не удалось записать Data/x.pak (игра запущена?)");
    EXPECT_EQ(run.placed, std::vector<std::string>{"ok.txt"});
    running.release();
    EXPECT_EQ(readFile(game / "Data/x.pak"), "old content");
    EXPECT_EQ(filesBelow(game), (std::vector<std::string>{"Data/x.pak", "ok.txt"}));
}

// Windows opens no folder as a file, so a folder in the part's place fails like a missing part.
TEST_F(Extract, MissingOrFolderPartFile) {
    EXPECT_EQ(extract().error, "не открыть часть клиента");
    fs::create_directories(part);
    EXPECT_EQ(extract().error, "не открыть часть клиента");
}

} // namespace
} // namespace zor
