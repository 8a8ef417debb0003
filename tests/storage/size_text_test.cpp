/*
 * formatSize prints bytes whole, KB rounded to whole numbers, MB with one decimal and GB with two,
 * never going above GB.
 */
#include "storage/size_text.h"

#include <gtest/gtest.h>

#include <utility>

namespace zor {
namespace {

// The unit is chosen before rounding, so 1048575 shows as 1024 КБ rather than 1.0 МБ.
TEST(FormatSize, PicksTheUnitByMagnitude) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 Б"},
        {1023, "1023 Б"},
        {1024, "1 КБ"},
        {1536, "2 КБ"},
        {1048575, "1024 КБ"},
        {1048576, "1.0 МБ"},
        {1572864, "1.5 МБ"},
        {1073741823, "1024.0 МБ"},
        {1073741824, "1.00 ГБ"},
        {5368709120ull, "5.00 ГБ"},
        {18446744073709551615ull, "17179869184.00 ГБ"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(formatSize(bytes), text) << bytes;
}

}  // namespace
}  // namespace zor
