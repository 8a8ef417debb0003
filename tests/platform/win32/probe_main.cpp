#include "../probe.h"

// The runtime splits the UTF-16 command line by the usual rules, as the game's own does.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(zor::test::utf8Of(argv[i]));
    return zor::test::runProbe(args);
}
