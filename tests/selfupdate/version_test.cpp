#include "selfupdate/selfupdate.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

TEST(IsNewerVersion, ComparesFourNumbersLikeStrtol) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const Case cases[] = {
        {"1.1.10", "1.1.6", true},  // numbers, not text
        {"2", "1.1.6", true},       // missing components are 0
        {"1.1.6.1", "1.1.6", true},
        {"1.1.7", "1.1.6", true},
        {"1.1.6", "1.1.6", false},
        {"1.1.5", "1.1.6", false},
        {"1.0.99", "1.1.6", false},
        {"1.1.6.0.9", "1.1.6", false},   // only four positions count
        {"1.1.6-beta", "1.1.6", false},  // "6-beta" reads as 6
        {"1.1.6.0", "1.1.6", false},
        {"x2.0", "1.1.6", false},  // "x2" reads as 0
        {"", "1.1.6", false},
        {"1.1.6", "", true},
        {" 1.+1.7", "1.1.6", true},  // leading blanks and a sign are read
        {"1.-1.9", "1.1.6", false},
        {"1..7", "1.1.6", false},                      // an empty component is 0
        {"1.1.99999999999", "1.1.2147483647", false},  // clamped to the 32-bit range
        {"1.1.99999999999", "1.1.2147483646", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isNewerVersion(c.a, c.b), c.newer) << '"' << c.a << "\" vs \"" << c.b << '"';
}

}  // namespace
}  // namespace zor
