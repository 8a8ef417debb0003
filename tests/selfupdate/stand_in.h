// The stand-in launcher (stand_in_launcher.cpp) and waiting for what it writes.
#pragma once

#include "support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace zor::test {

inline std::filesystem::path standInLauncher() {
    return std::filesystem::path(ZOR_BUILD_DIR) / "tests" / "selfupdate_stand_in";
}

// The content of a file a started stand-in writes; empty if it did not come within about
// twenty seconds.
inline std::string waitForFile(const std::filesystem::path& file) {
    for (int i = 0; i < 400; ++i) {
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) return readFile(file);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

}  // namespace zor::test
