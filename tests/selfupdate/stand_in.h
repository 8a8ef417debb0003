// The stand-in launcher (stand_in_launcher.cpp), waiting for what it writes, and what a
// launcher folder holds.
#pragma once

#include "support/process.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace zor::test {

inline std::filesystem::path standInLauncher() { return builtProgram("tests/selfupdate_stand_in"); }

// The launcher's file name on this system.
inline const std::string kLauncherName = std::string("ZorLauncher") + ZOR_EXE_SUFFIX;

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

// The names in a folder, sorted.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zor::test
