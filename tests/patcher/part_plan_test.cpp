/*
 * Checks the four-range plan of a part download. makePartPlan gives five boundaries from start to
 * size, each at start plus floor(span * k / 4) for k = 0 to 4 without overflowing, and
 * formatPartPlan writes each number followed by a space. reusablePlan accepts a stored text only
 * if it holds exactly five non-decreasing numbers from 0 to the given size.
 */
#include "patcher/part_plan.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

TEST(PartPlan, SplitsIntoFourRangesRoundingDown) {
    struct Case {
        std::uint64_t start, size;
        PartPlan plan;
        std::string text;
    } cases[] = {
        {0, 1000, {0, 250, 500, 750, 1000}, "0 250 500 750 1000 "},
        {0, 1001, {0, 250, 500, 750, 1001}, "0 250 500 750 1001 "},
        {0, 0, {0, 0, 0, 0, 0}, "0 0 0 0 0 "},
        {0, 3, {0, 0, 1, 2, 3}, "0 0 1 2 3 "},
        {600, 1000, {600, 700, 800, 900, 1000}, "600 700 800 900 1000 "},
        {0,
         UINT64_MAX,
         {0, UINT64_MAX / 4, UINT64_MAX / 2, UINT64_MAX / 4 * 3 + 2, UINT64_MAX},
         "0 4611686018427387903 9223372036854775807 13835058055282163711 18446744073709551615 "},
    };
    // Size 3 gives 0, 0, 1, 2, 3, since 3 * 1 / 4, 3 * 2 / 4 and 3 * 3 / 4 round down to 0, 1 and
    // 2; a plan not starting at 0 is never reused.
    for (const Case& c : cases) {
        EXPECT_EQ(makePartPlan(c.start, c.size), c.plan) << c.size;
        EXPECT_EQ(formatPartPlan(c.plan), c.text);
        EXPECT_EQ(reusablePlan(c.text, c.size),
                  c.start == 0 ? std::optional(c.plan) : std::nullopt);
    }
}

TEST(PartPlan, OnlyAValidFiveNumberPlanForTheSizeIsReused) {
    struct Case {
        std::string text;
        bool reused;
    } cases[] = {
        {"0 250 500 750 1000 ", true},
        {"0,250;500\n750x1000", true},  // any other byte ends a number
        {"1 250 500 750 1000 ", false},
        {"0 250 500 1000 ", false},
        {"0 250 500 750 1000 1000 ", false},
        {"0 250 500 750 999 ", false},
        {"0 500 250 750 1000 ", false},
        {"", false},
        {"plan", false},
    };
    // Swapped boundaries, a wrong count, a first number other than 0 or a last other than 1000 all
    // refuse reuse.
    for (const Case& c : cases)
        EXPECT_EQ(reusablePlan(c.text, 1000).has_value(), c.reused) << c.text;
}

}  // namespace
}  // namespace zor
