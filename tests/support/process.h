// Starting the project's programs from tests: launcher, publisher, stand-ins.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zor::test {

// Starts `program` with `args` and extra "NAME=value" variables (they win over the test's own
// environment); standard output and error go to `output` (appended), or nowhere when empty.
// Returns the process id, or -1.
pid_t spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {},
                   const std::filesystem::path& output = {});

// The exit code; -1 after a signal; -2 while still running after `timeoutMs` (< 0: no limit).
int waitExit(pid_t pid, int timeoutMs = -1);

// spawnProgram, then waitExit without a limit.
int runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});

} // namespace zor::test
