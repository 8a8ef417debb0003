// One launcher at a time: a second start hands over to the first, and a start made by the
// self-update waits for the old launcher to end.
#include "app/instance.h"

#include "instance_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

using test::quickInstance;

// An updated start in `folder` owns the instance and answers show requests afresh.
void expectAnUpdatedStartTakesOver(const std::filesystem::path& folder) {
    test::LauncherWindow window;
    ASSERT_TRUE(window.exists());
    SingleInstance updated(folder);
    EXPECT_EQ(updated.claim(true, quickInstance()), InstanceClaim::Owner);
    SingleInstance later(folder);
    EXPECT_EQ(later.claim(false, quickInstance()), InstanceClaim::HandedOver);
    window.pump();
    EXPECT_TRUE(updated.takeShowRequest());
}

TEST(SingleInstance, SecondStartAsksTheFirstToShowItself) {
    test::TempDir dir;
    test::LauncherWindow window;
    ASSERT_TRUE(window.exists());
    SingleInstance first(dir.path());
    ASSERT_EQ(first.claim(false, quickInstance()), InstanceClaim::Owner);
    window.pump();
    EXPECT_FALSE(first.takeShowRequest());

    // A second object in this process behaves like a second launcher.
    SingleInstance second(dir.path());
    EXPECT_EQ(second.claim(false, quickInstance()), InstanceClaim::HandedOver);
    EXPECT_FALSE(second.takeShowRequest());  // only the owner answers
    window.pump();
    EXPECT_TRUE(first.takeShowRequest());
    EXPECT_FALSE(first.takeShowRequest());
}

TEST(SingleInstance, UpdatedStartWaitsForTheOldLauncher) {
    test::TempDir dir;
    test::OldLauncher old(dir.path());
    ASSERT_TRUE(old.owns());
    SingleInstance impatient(dir.path());
    EXPECT_EQ(impatient.claim(true, quickInstance()), InstanceClaim::GaveUp);
    EXPECT_FALSE(old.takeShowRequest());  // an updated start never asks to be shown
    EXPECT_FALSE(impatient.takeShowRequest());

    old.end();
    expectAnUpdatedStartTakesOver(dir.path());
}

TEST(SingleInstance, AnUpdatedStartTakesOverFromALauncherThatDied) {
    test::TempDir dir;
    const test::DeadLauncher dead(dir.path());
    ASSERT_TRUE(dead.wasOwner());
    expectAnUpdatedStartTakesOver(dir.path());
}

TEST(SingleInstance, UpdatedStartWithNobodyRunningStartsAtOnce) {
    test::TempDir dir;
    SingleInstance alone(dir.path());
    EXPECT_EQ(alone.claim(true, quickInstance()), InstanceClaim::Owner);
}

}  // namespace
}  // namespace zor
