// Extraction against a file the running game holds open on Windows.
#include "pack/extract_fixture.h"

#include "support/player_rights.h"

namespace zor {
namespace {

namespace fs = std::filesystem;
using namespace test;

TEST_F(Extract, HeldTargetStaysAndKeepsNoTemporaryFile) {
    writeFile(game / "Data/x.pak", "old content");
    FileInUse running(game / "Data/x.pak");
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

}  // namespace
}  // namespace zor
