// Inputs the fuzz targets once failed on (tests/data/pack/fuzz), kept so they stay fixed.
#include "pack/extract.h"
#include "patcher/manifest.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs(const std::string& prefix) {
    std::vector<fs::path> out;
    for (const auto& item : fs::directory_iterator(fs::path(ZOR_TEST_DATA_DIR) / "pack/fuzz"))
        if (item.path().filename().string().rfind(prefix, 0) == 0) out.push_back(item.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FuzzRegression, ManifestsGiveOneOfTheTwoTexts) {
    auto files = inputs("manifest-");
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        ManifestResult result = parseManifest(test::readFile(file));
        if (result.error.empty()) {
            for (const ManifestFile& f : result.manifest.files)
                EXPECT_TRUE(isSafePartPath(f.path)) << file;
            // A packs base always comes with the parts it names.
            EXPECT_TRUE(result.manifest.packsBase.empty() || !result.manifest.parts.empty())
                << file;
        } else {
            EXPECT_TRUE(result.error == "повреждённый манифест" ||
                        result.error == "лоадер устарел: скачайте новый")
                << file << ": " << result.error;
        }
    }
}

}  // namespace
}  // namespace zor
