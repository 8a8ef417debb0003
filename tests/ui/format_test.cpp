#include "ui/format.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

TEST(FormatSpeed, NoTextUntilTheOldestSampleIsASecondOld) {
    SpeedState state;
    // 60 calls a second for 0.9 s: samples every 0.25 s only, and no text yet.
    for (int i = 0; i < 54; ++i)
        EXPECT_EQ(formatSpeed(state, 1000u * i, 1000000, 100.0 + i / 60.0), "");
    EXPECT_EQ(state.speedSamples.size(), 4u);
}

TEST(FormatSpeed, AveragesOverTheWindowAndGivesTheTimeLeft) {
    SpeedState state;
    formatSpeed(state, 0, 602000000, 10.0);
    EXPECT_EQ(formatSpeed(state, 2000000, 602000000, 12.0), "977 КБ/с, осталось 10:00");
}

TEST(FormatSpeed, TimeLeftFormats) {
    struct Case {
        std::uint64_t done, total;
        const char* text;
    };
    const Case cases[] = {
        {2000, 1000, "1000 Б/с, осталось 0:00"},  // done past total
        {2000, 2000 + 3600 * 1000, "1000 Б/с, осталось 1:00:00"},
        {2000, 2000 + 3599 * 1000, "1000 Б/с, осталось 59:59"},
        {2000, 2000 + 90061 * 1000ull, "1000 Б/с, осталось 25:01:01"},
    };
    for (const auto& c : cases) {
        SpeedState state;
        formatSpeed(state, 0, c.total, 0.0);
        EXPECT_EQ(formatSpeed(state, c.done, c.total, 2.0), c.text);
    }
}

TEST(FormatSpeed, KeepsTheTextForThreeSecondsThenRebuilds) {
    SpeedState state;
    formatSpeed(state, 0, 100000000, 0.0);
    std::string first = formatSpeed(state, 2000, 100000000, 2.0);
    EXPECT_EQ(first, "1000 Б/с, осталось 27:46:38");
    // The rate triples, but within 3 s the text stays.
    EXPECT_EQ(formatSpeed(state, 12000, 100000000, 4.9), first);
    EXPECT_NE(formatSpeed(state, 20000, 100000000, 5.0), first);
}

TEST(FormatSpeed, StalledDownloadKeepsThePreviousText) {
    SpeedState state;
    formatSpeed(state, 0, 1000000, 0.0);
    std::string text = formatSpeed(state, 5000, 1000000, 2.0);
    ASSERT_FALSE(text.empty());
    // No bytes for over ten seconds: the window shrinks to the two newest samples, rate 0.
    EXPECT_EQ(formatSpeed(state, 5000, 1000000, 20.0), text);
    EXPECT_EQ(state.speedSamples.size(), 2u);
    // Sampled all along, the window holds ten seconds of equal counts: still rate 0.
    for (double t = 20.25; t < 40.0; t += 0.25) formatSpeed(state, 5000, 1000000, t);
    EXPECT_EQ(formatSpeed(state, 5000, 1000000, 40.0), text);
}

TEST(FormatSpeed, HopelessEstimateDoesNotOverflow) {
    SpeedState state;
    formatSpeed(state, 0, ~0ull, 0.0);
    EXPECT_EQ(formatSpeed(state, 2, ~0ull, 2.0), "1 Б/с, осталось 596523:14:07");
}

}  // namespace
}  // namespace zor
