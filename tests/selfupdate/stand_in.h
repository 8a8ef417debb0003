// The stand-in launcher (args_recorder.cpp) and waiting for what it writes.
#pragma once

#include "support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace zor::test {

inline std::filesystem::path standInLauncher() {
    return std::filesystem::path(ZOR_BUILD_DIR) / "tests" / "selfupdate_args_recorder";
}

// What the started stand-in wrote to args.txt in `folder`; empty if nothing came within
// about ten seconds.
inline std::string argsWrittenIn(const std::filesystem::path& folder) {
    const auto file = folder / "args.txt";
    for (int i = 0; i < 200; ++i) {
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) return readFile(file);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

}  // namespace zor::test
