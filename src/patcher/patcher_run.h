// What one update run shares with its helpers (file workers, parts installation).
#pragma once

#include "patcher/patcher.h"

namespace zor {

struct Patcher::Run {
    std::string origin;
    std::string basePath;
    std::string pin;
    std::filesystem::path gameFolder;
    std::filesystem::path stateFolder;
    std::filesystem::path indexFile;
    const Manifest* release = nullptr;
};

inline constexpr const char* kCancelledText = "отменено";

// "мало места на диске: нужно …, свободно …" with both sizes formatted for the screen.
std::string lowSpaceText(std::uint64_t need, std::uint64_t available);

}  // namespace zor
