// What the patcher remembers in the game folder's ".zor" state folder: the install index
// (index.json) and the unpacked parts (packs.json). A damaged file counts as a missing one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace zor {

struct IndexEntry {
    std::uint64_t size = 0;
    std::uint64_t writeTime = 0;  // 100-ns units since 1601-01-01 UTC
    std::string sha256;           // the digest the file had when it was recorded

    bool operator==(const IndexEntry&) const = default;
};

// Manifest path → what was recorded for it.
using InstallIndex = std::map<std::string, IndexEntry>;

inline constexpr const char* kStateFolderName = ".zor";

std::filesystem::path stateFolderOf(const std::filesystem::path& gameFolder);
std::filesystem::path indexPathOf(const std::filesystem::path& stateFolder);

// An unreadable or damaged index reads as empty (a full verification, nothing worse).
InstallIndex readIndex(const std::filesystem::path& path);
bool writeIndex(const std::filesystem::path& path, const InstallIndex& index);
// The compact JSON text writeIndex stores (members in sorted order).
std::string indexText(const InstallIndex& index);

// Numbers of the parts unpacked for `packsBase`; empty for another base or a damaged file.
std::set<int> readPacksState(const std::filesystem::path& stateFolder,
                             const std::string& packsBase);
bool writePacksState(const std::filesystem::path& stateFolder, const std::string& packsBase,
                     const std::set<int>& done);

}  // namespace zor
