// The launcher's start, the same on both systems. Each system's entry point turns its
// command line into UTF-8 and calls launcherMain: main in posix/main_posix.cpp, wWinMain in
// win32/main_win32.cpp.
#pragma once

#include <string_view>

namespace zor {

// The self-test, the hand-over to a running launcher, or the launcher window; the exit code.
// In self-test mode `beforeSelfTest`, when given, runs first (the system's set-up of the
// thread for it).
int launcherMain(std::string_view commandLine, void (*beforeSelfTest)() = nullptr);

}  // namespace zor
