// A game folder and game files named with Cyrillic letters and blanks: installed and then
// checked again through the patcher against the loopback server, file by file and from
// packed parts.
#include "patcher/patcher.h"

#include "patcher/install_state.h"
#include "patcher/manifest.h"
#include "release_fixture.h"
#include "storage/text.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

namespace fs = std::filesystem;

struct CyrillicFolder : test::ReleaseTest, ::testing::WithParamInterface<bool> {
    CyrillicFolder() {
        game = dir.path() / utf8ToPath("Игры Зорвейн/Холлоупик");
        spec.files = {{"Hollowpeak.exe", test::bytesOf(200000, 1)},
                      {"Данные/Карта мира.pak", test::bytesOf(150000, 2)},
                      {"Данные/Озвучка/речь 1.ogg", test::bytesOf(90000, 3)},
                      {"Настройки игры.cfg", "громкость 5"}};
        if (GetParam())
            spec.parts = {{"Hollowpeak.exe", "Данные/Карта мира.pak"},
                          {"Данные/Озвучка/речь 1.ogg", "Настройки игры.cfg"}};
    }
};

TEST_P(CyrillicFolder, InstallsThereAndAQuickCheckFindsEverything) {
    publish();
    runPatcher(true);
    ASSERT_EQ(error(), "");
    EXPECT_EQ(patcher.itemsTotal, 0);
    EXPECT_EQ(server.count(GetParam() ? "parts/" : "objects/"), GetParam() ? 8u : 4u);
    for (const test::ReleaseFile& f : spec.files)
        EXPECT_EQ(test::readFile(gameFilePath(game, f.path)), f.content) << f.path;
    EXPECT_EQ(test::readFile(game / ".zor" / "version"), "1.0");
    InstallIndex index = readIndex(game / ".zor" / "index.json");
    for (const test::ReleaseFile& f : spec.files) EXPECT_EQ(index.count(f.path), 1u) << f.path;

    // The index found every file where the manifest puts it: nothing is hashed or fetched.
    server.clear();
    runPatcher(false);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(patcher.itemsTotal, 0);
    EXPECT_EQ(patcher.bytesToCheck, 0u);
    EXPECT_EQ(patcher.texts().installedVersion, "1.0");
    EXPECT_EQ(server.count("objects/") + server.count("parts/"), 0u);
}

INSTANTIATE_TEST_SUITE_P(FileByFileAndFromParts, CyrillicFolder, ::testing::Bool());

}  // namespace
}  // namespace zor
