// The headless self-test: sign-in, status, an update run and optionally the game start,
// reported in selftest.log beside the executable.
#pragma once

#include <string>

namespace zor {

// Returns the process exit code: 0 when every step passed, else 1.
int runSelfTest(bool install, bool launch, bool remember);

// The value of an environment variable, empty when it is not set.
std::string readEnvVar(const char* name);

}  // namespace zor
