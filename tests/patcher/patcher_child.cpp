// An install run in a process of its own, for the patcher tests that kill it midway, run it
// as the player or start it under limits:
//   patcher_child <game folder> <content url> <pin> [--as-player]
// --as-player gives up root's rights before any thread starts. The run's phase, error and
// removed files are printed as "child ..." lines.
#include "short_waits.h"
#include "support/player_rights.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr,
                     "usage: patcher_child <game folder> <content url> <pin> [--as-player]\n");
        return 2;
    }
    const bool asPlayer = argc == 5 && std::string(argv[4]) == "--as-player";
    if (asPlayer && !zor::test::becomePlayer()) {
        std::fprintf(stderr, "cannot give up root's rights\n");
        return 3;
    }
    zor::Patcher child;
    zor::test::shorten(child);
    child.start(argv[1], argv[2], argv[3], true, false);
    child.wait();
    std::printf("child phase %d\nchild error %s\n", static_cast<int>(child.phase.load()),
                child.texts().errorText.c_str());
    for (const std::string& removed : child.removedFiles())
        std::printf("child removed %s\n", removed.c_str());
    return 0;
}
