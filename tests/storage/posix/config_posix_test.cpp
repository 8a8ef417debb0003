// The Linux places behind the configuration's defaults.
#include "storage/config.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

TEST(DefaultGameFolderPosix, IsBelowGamesInTheHomeFolder) {
    test::TempDir dir;
    test::ScopedEnv home("HOME", (dir / "Анна Б").string());
    EXPECT_EQ(defaultGameFolder("/opt/zor"), dir / "Анна Б" / "Games" / "zorHollowpeak");
    EXPECT_EQ(defaultGameFolder("/games/Hollowpeak/Loader"), "/games/Hollowpeak");
}

}  // namespace
}  // namespace zor
