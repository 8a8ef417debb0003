/*
 * Reads the variable with getenv; empty when it is not set.
 */
#include "selftest/selftest.h"

#include <cstdlib>

namespace zor {

std::string readEnvVar(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace zor
