// Writing the compressed object of one file (the publisher's side of chunk_table.h). A big
// file becomes one zstd frame per chunk and the chunk table; a small one a single frame of
// the whole file with no table. Either way `zstd -d` gives the file back.
#pragma once

#include "chunk/chunk_table.h"
#include "chunk/cut.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace zor::chunk {

// More threads than any publishing machine has cores would only hold more memory.
inline constexpr int kMostThreads = 64;

struct ObjectOptions {
    ChunkParams params = kDefaultParams;
    std::uint64_t chunkedFileSize = kChunkedFileSize;  // from this size on: chunks and a table
    int level = 12;
    // Chunks compressed at once (at most kMostThreads). The bytes written do not depend on it.
    int threads = 2;
    std::uint8_t hashBytes = kDefaultHashBytes;
};

// Raw bytes of the file compressed so far, called on the thread that writes the object.
using ObjectProgress = std::function<void(std::uint64_t rawDone)>;

// Writes the compressed object of `source` to `target` through `target` + ".tmp", moved into
// place once complete. Big files are read in batches of chunks, never whole. Empty text on
// success, else why (in Russian); on failure nothing is left at `target` or beside it.
std::string writeObject(const std::filesystem::path& source, const std::filesystem::path& target,
                        const ObjectOptions& options, const ObjectProgress& progress = {});

}  // namespace zor::chunk
