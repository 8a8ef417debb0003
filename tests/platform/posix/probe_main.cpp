/*
 * Runs the probe with every argument after the program's own name.
 */
#include "../probe.h"

int main(int argc, char** argv) {
    return zor::test::runProbe(std::vector<std::string>(argv + 1, argv + argc));
}
