#include "account/hardware_id.h"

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

}  // namespace
}  // namespace zor
