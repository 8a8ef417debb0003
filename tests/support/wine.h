// Wine runs the Windows test programs on the build machine, and in a few places answers
// otherwise than Windows does (its WinHTTP passes some socket codes through, for one). A test
// accepts such an answer only there, through these.
#pragma once

#include <gmock/gmock.h>

#include <string>

namespace zor::test {

// True in a Windows program that runs under Wine.
bool underWine();

// Matches `expected`, and under Wine also `wineAnswer`.
inline ::testing::Matcher<const std::string&> orUnderWine(const std::string& expected,
                                                          const std::string& wineAnswer) {
    if (underWine()) return ::testing::AnyOf(::testing::Eq(expected), ::testing::Eq(wineAnswer));
    return ::testing::Eq(expected);
}

}  // namespace zor::test
