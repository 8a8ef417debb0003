#include "child_rights.h"

namespace zor::test {

// An administrator's token cannot be given up from inside; the Windows tests stand in for a
// file the player may not change by holding it open instead.
bool giveUpRootRights() {
    return false;
}

} // namespace zor::test
