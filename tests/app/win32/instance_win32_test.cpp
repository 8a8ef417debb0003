// The Windows single instance: a second start that finds no window to show still hands over,
// and launchers given other folders are other instances.
#include "app/instance.h"
#include "app/instance_fixture.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

TEST(SingleInstanceWin32, SecondStartWithoutAWindowStillHandsOverAndFoldersKeepLaunchersApart) {
    const InstanceTiming timing = test::quickInstance();
    test::TempDir dir;
    SingleInstance first(dir.path());
    ASSERT_EQ(first.claim(false, timing), InstanceClaim::Owner);
    SingleInstance second(dir.path());
    EXPECT_EQ(second.claim(false, timing), InstanceClaim::HandedOver);
    EXPECT_FALSE(first.takeShowRequest());

    test::TempDir other;
    SingleInstance elsewhere(other.path());
    EXPECT_EQ(elsewhere.claim(false, timing), InstanceClaim::Owner);
}

}  // namespace
}  // namespace zor
