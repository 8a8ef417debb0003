// What one update run shares with its helpers (file workers, parts installation).
#pragma once

#include "net/transport_texts.h"
#include "patcher/patcher.h"
#include "platform/sha256.h"

#include <set>

namespace zor {

struct Patcher::Run {
    std::string origin;
    std::string basePath;
    std::string pin;
    std::filesystem::path gameFolder;
    std::filesystem::path stateFolder;
    std::filesystem::path indexFile;
    const Manifest* release = nullptr;
    // Index paths that left the release; removed only once the update is in place, as
    // their chunks may be needed.
    std::vector<std::string> leaving;
};

// Numbers of the release's parts that packs.json records as unpacked.
std::set<int> unpackedParts(const std::filesystem::path& stateFolder, const Manifest& release);

// "мало места на диске: нужно …, свободно …" with both sizes formatted for the screen.
std::string lowSpaceText(std::uint64_t need, std::uint64_t available);

// Feeds the first `length` bytes of `file` to `hash`; false when they cannot all be read.
bool hashFilePrefix(const std::filesystem::path& file, std::uint64_t length,
                    platform::Sha256& hash);
// Lowercase hex of the hash's digest.
std::string hexDigest(platform::Sha256& hash);

}  // namespace zor
