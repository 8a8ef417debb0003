#include "crash/crash_fixture.h"

namespace zor::test {

// A log in the launcher's own temporary folder names the game by its Unix path.
const GamePlace& gamePlace() {
    static const GamePlace place{"/home/Player/Games/ZorHollowpeak",
                                 "/home/player/games/zorhollowpeak/HOLLOWPEAK.EXE",
                                 "/home/*/games/zorhollowpeak/HOLLOWPEAK.EXE"};
    return place;
}

unsigned logCodePage() {
    return 1251;
}

} // namespace zor::test
