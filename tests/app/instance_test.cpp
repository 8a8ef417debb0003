#include "app/instance.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

InstanceTiming quick() {
    InstanceTiming timing;
    timing.handOverTries = 5;
    timing.handOverPause = std::chrono::milliseconds(10);
    timing.updatedWait = std::chrono::milliseconds(300);
    timing.updatedPoll = std::chrono::milliseconds(10);
    return timing;
}

TEST(SingleInstance, SecondStartAsksTheFirstToShowItself) {
    test::TempDir dir;
    SingleInstance first(dir.path());
    ASSERT_EQ(first.claim(false, quick()), InstanceClaim::Owner);
    EXPECT_FALSE(first.takeShowRequest());

    // A second object in this process behaves like a second launcher.
    SingleInstance second(dir.path());
    EXPECT_EQ(second.claim(false, quick()), InstanceClaim::HandedOver);
    EXPECT_TRUE(first.takeShowRequest());
    EXPECT_FALSE(first.takeShowRequest());
}

TEST(SingleInstance, UpdatedStartWaitsForTheOldLauncher) {
    test::TempDir dir;
    auto old = std::make_unique<SingleInstance>(dir.path());
    ASSERT_EQ(old->claim(false, quick()), InstanceClaim::Owner);

    SingleInstance impatient(dir.path());
    EXPECT_EQ(impatient.claim(true, quick()), InstanceClaim::GaveUp);
    EXPECT_FALSE(old->takeShowRequest());  // an updated start never asks to be shown

    old->release();
    SingleInstance updated(dir.path());
    EXPECT_EQ(updated.claim(true, quick()), InstanceClaim::Owner);
    // The new owner answers show requests on a fresh socket.
    SingleInstance later(dir.path());
    EXPECT_EQ(later.claim(false, quick()), InstanceClaim::HandedOver);
    EXPECT_TRUE(updated.takeShowRequest());
}

TEST(SingleInstance, UpdatedStartWithNobodyRunningStartsAtOnce) {
    test::TempDir dir;
    SingleInstance alone(dir.path());
    EXPECT_EQ(alone.claim(true, quick()), InstanceClaim::Owner);
}

}  // namespace
}  // namespace zor
