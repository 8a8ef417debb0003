// The tests' side of platform_probe: a copy of it to start, and what it recorded.
#pragma once

#include "platform/system.h"

#include "probe.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zor::test {

struct ProbeRun {
    std::filesystem::path workDir;
    std::vector<std::string> args;
};

// What the probe recorded in `folder`; nothing if it did not finish within 20 s.
inline std::optional<ProbeRun> waitForProbe(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const fs::path record = folder / kProbeRecord;
    for (int i = 0; i < 800 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!fs::exists(record)) return std::nullopt;
    const std::string text = readFile(record);
    std::vector<std::string> fields;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = text.find('\0', pos);
        if (end == std::string::npos) return std::nullopt;  // not the probe's record
        fields.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    if (fields.empty()) return std::nullopt;
    return ProbeRun{pathOfUtf8(fields.front()), {fields.begin() + 1, fields.end()}};
}

// A copy of the probe in a folder with a blank and Cyrillic letters in its name.
class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        constexpr const char* kName = "platform_probe" ZOR_EXE_SUFFIX;
        const fs::path built = platform::executablePath().parent_path() / kName;
        ASSERT_TRUE(fs::exists(built)) << built;
        probe_ = dir_.path() / u8"игра с пробелом" / kName;
        fs::create_directories(probe_.parent_path());
        fs::copy_file(built, probe_);
    }

    TempDir dir_;
    std::filesystem::path probe_;
};

}  // namespace zor::test
