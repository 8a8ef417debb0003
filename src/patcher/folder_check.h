// Deciding which release files need work: a comparison that reads no file contents (sizes,
// write times and the install index), then hashing of the files the index cannot vouch for.
#pragma once

#include "patcher/install_state.h"
#include "patcher/manifest.h"
#include "storage/digest.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

namespace zor {

struct FolderCheck {
    // Indices into the manifest's files, in the order they were marked: first those the
    // comparison marked, then those whose digest turned out wrong.
    std::vector<std::size_t> download;
    std::vector<std::size_t> hash;  // queued for hashing, manifest order
    std::uint64_t bytesToHash = 0;
};

// Compares the game folder with the manifest through sizes and the index.
FolderCheck compareFolder(const std::filesystem::path& gameFolder, const Manifest& manifest,
                          const InstallIndex& index);

struct HashHooks {
    const std::atomic<bool>* cancel = nullptr;            // tested before each file
    std::function<void(const std::string& path)> onFile;  // the file about to be hashed
    ByteProgress progress;                                // bytes hashed
    int threads = 1;  // files hashed at once; with more than one the hooks' order varies
};

// Hashes the queued files, records each result in the index and marks for download those
// whose digest differs or that cannot be read, both in queue order. False when cancelled;
// what was hashed before is still recorded.
bool hashQueuedFiles(const std::filesystem::path& gameFolder, const Manifest& manifest,
                     FolderCheck& check, InstallIndex& index, const HashHooks& hooks);

}  // namespace zor
