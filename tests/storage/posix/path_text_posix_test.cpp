// Linux paths are bytes: the conversion leaves them as they are, UTF-8 or not, so a folder
// with any name reaches the settings, the log and the window unchanged.
#include "storage/text.h"

#include <gtest/gtest.h>

#include <string>

namespace zor {
namespace {

TEST(PathTextPosix, BytesPassUnchanged) {
    const std::string cases[] = {"Игры Зорвейн/Холлоупик", "caf\xe9 \xff", "a\\b"};
    for (const std::string& bytes : cases) {
        EXPECT_EQ(utf8ToPath(bytes).native(), bytes);
        EXPECT_EQ(pathToUtf8(std::filesystem::path(bytes)), bytes);
    }
}

}  // namespace
}  // namespace zor
