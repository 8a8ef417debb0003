// Starting the project's programs from tests: launcher, publisher, stand-ins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zor::test {

// A started program as its system names it: the process id on POSIX, the process handle on
// Windows. kNoProcess when none was started.
using ProcessHandle = std::intptr_t;
inline constexpr ProcessHandle kNoProcess = -1;

// A program of the build: `relative` below the build folder, with the system's suffix for
// programs (".exe" on Windows).
std::filesystem::path builtProgram(std::string_view relative);

// Starts `program` with `args` and extra "NAME=value" variables (they win over the test's own
// environment); standard output and error go to `output` (appended), or nowhere when empty.
// Returns the started program, or kNoProcess.
ProcessHandle spawnProgram(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {},
                           const std::filesystem::path& output = {});

// The exit code; -1 after a signal; -2 while still running after `timeoutMs` (< 0: no limit).
// Once it has reported an end, the handle is spent.
int waitExit(ProcessHandle process, int timeoutMs = -1);

// Ends the program at once, the way a crash or the task manager would; waitExit still
// collects it.
void killProgram(ProcessHandle process);

// Lets a write to a connection whose peer was killed fail instead of ending the test program
// (POSIX raises SIGPIPE for it; Windows has no such signal).
void ignoreBrokenConnections();

// spawnProgram, then waitExit without a limit.
int runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});

}  // namespace zor::test
