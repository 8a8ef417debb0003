/*
 * Gives the Windows tests their game folder, the game's path as a log writes it and as sanitized,
 * and the system ANSI code page.
 */
#include "crash/crash_fixture.h"

#include <windows.h>

namespace zor::test {

const GamePlace& gamePlace() {
    static const GamePlace place{"C:\\Users\\Player\\Games\\ZorHollowpeak",
                                 "C:\\Users\\player\\games\\zorhollowpeak\\HOLLOWPEAK.EXE",
                                 "C:\\Users\\*\\games\\zorhollowpeak\\HOLLOWPEAK.EXE"};
    return place;
}

unsigned logCodePage() {
    return GetACP();
}

} // namespace zor::test
