// platform_probe, a stand-in for a started program: it writes its working folder and each
// argument it received, in UTF-8 and each followed by a zero byte, to kProbeRecord in its
// working folder. The record appears under its name only when complete.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zor::test {

inline constexpr const char* kProbeRecord = "probe-run.txt";

// The probe's body; `args` are the arguments after the program, in UTF-8.
int runProbe(const std::vector<std::string>& args);

// Paths meet UTF-8 texts through std's char8_t forms, which mean UTF-8 on every system.
inline std::string utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path pathOfUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace zor::test
