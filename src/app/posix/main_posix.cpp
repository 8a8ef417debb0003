// The process entry on Linux: the options are looked for in the arguments joined with blanks.
#include "app/entry.h"
#include "app/options.h"

int main(int argc, char** argv) { return zor::launcherMain(zor::joinArguments(argc, argv)); }
