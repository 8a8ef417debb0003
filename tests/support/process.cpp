/*
 * Builds paths to the build's programs from ZOR_BUILD_DIR and ZOR_EXE_SUFFIX, and runs one to its
 * end through spawnProgram and an unlimited waitExit.
 */
#include "support/process.h"

namespace zor::test {

std::filesystem::path builtProgram(std::string_view relative) {
    return std::filesystem::path(ZOR_BUILD_DIR) / (std::string(relative) + ZOR_EXE_SUFFIX);
}

int runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
    return waitExit(spawnProgram(program, args, env));
}

}  // namespace zor::test
