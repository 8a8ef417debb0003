// The Linux single instance after a launcher that died without letting go.
#include "app/instance.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace zor {
namespace {

TEST(SingleInstancePosix, LockOfADeadProcessIsFree) {
    test::TempDir dir;
    const pid_t child = fork();
    if (child == 0) {
        SingleInstance mine(dir.path());
        _exit(mine.claim(false) == InstanceClaim::Owner ? 0 : 1);  // no release
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The dead launcher left its socket file behind; the next start still owns and listens.
    SingleInstance next(dir.path());
    EXPECT_EQ(next.claim(false), InstanceClaim::Owner);
    SingleInstance another(dir.path());
    EXPECT_EQ(another.claim(false), InstanceClaim::HandedOver);
    EXPECT_TRUE(next.takeShowRequest());
}

}  // namespace
}  // namespace zor
