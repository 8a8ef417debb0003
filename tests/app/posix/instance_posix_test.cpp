// The Linux single instance after a launcher that died without letting go.
#include "app/instance.h"
#include "app/instance_fixture.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

TEST(SingleInstancePosix, LockOfADeadProcessIsFree) {
    test::TempDir dir;
    const test::DeadLauncher dead(dir.path());
    ASSERT_TRUE(dead.wasOwner());
    // The dead launcher left its socket file behind; the next start still owns and listens.
    SingleInstance next(dir.path());
    EXPECT_EQ(next.claim(false), InstanceClaim::Owner);
    SingleInstance another(dir.path());
    EXPECT_EQ(another.claim(false), InstanceClaim::HandedOver);
    EXPECT_TRUE(next.takeShowRequest());
}

}  // namespace
}  // namespace zor
