#include "account/hardware_id.h"
#include "platform/posix/machine_posix.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

TEST(HardwareId, DigestOfMachineIdAndVolumeNumber) {
    // Digests computed outside the program (sha256sum of the input text).
    EXPECT_EQ(hardwareIdFrom("4c4c4544-0042-3510-8052-b4c04f4e3432", 0xDEADBEEFu),
              "a4cc060299863bb00953462f6c6d64fa");
    // Both sources missing still give an identifier: "zor-kl||0".
    EXPECT_EQ(hardwareIdFrom("", 0), "44848527abebdabc6fa8d25601c41a46");
}

TEST(HardwareId, ThisMachineGivesAStableIdentifier) {
    std::string id = hardwareId();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(hardwareId(), id);
}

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
