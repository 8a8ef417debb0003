#include "child_rights.h"

#include <grp.h>
#include <unistd.h>

namespace zor::test {

// As "nobody", before any thread starts.
bool giveUpRootRights() {
    return geteuid() != 0 ||
           (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0);
}

} // namespace zor::test
