// Where Linux finds the machine's identity: the machine-id files and the root file system's id.
#include "platform/posix/machine_posix.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

TEST(HardwareId, MachineIdFallsBackToTheSecondFile) {
    test::TempDir dir;
    test::writeFile(dir / "dbus", "  0123456789abcdef0123456789abcdef \n");
    test::writeFile(dir / "blank", "\n");
    EXPECT_EQ(platform::machineIdFromFiles({dir / "missing", dir / "dbus"}),
              "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(platform::machineIdFromFiles({dir / "blank", dir / "dbus"}),
              "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(platform::machineIdFromFiles({dir / "missing", dir / "blank"}), "");
}

TEST(HardwareId, FsidFoldsBothHalves) {
    EXPECT_EQ(platform::foldFsid(0x12345678u), 0x12345678u);
    EXPECT_EQ(platform::foldFsid(0x0000000100000000ull), 1u);
    EXPECT_EQ(platform::foldFsid(0xFFFFFFFFFFFFFFFFull), 0u);
}

}  // namespace
}  // namespace zor
