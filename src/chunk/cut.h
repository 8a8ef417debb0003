// Content-defined cut points: a gear hash over the bytes decides where a chunk ends, so an
// insertion or a removal moves only the cuts next to it and every other chunk keeps its
// bytes. The publisher and the launcher must cut with the very same table and rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace zor::chunk {

struct ChunkParams {
    std::uint32_t min = 0;  // no cut before this many bytes (except at the end)
    std::uint32_t avg = 0;  // a power of two: the normal chunk size
    std::uint32_t max = 0;  // a cut here at the latest
};

// What the publisher cuts with today; the launcher reads the parameters of each object from
// its footer, so they may change between releases.
inline constexpr ChunkParams kDefaultParams{4096, 16384, 65536};

// Files below this size are compressed as one frame: no table, nothing to match.
inline constexpr std::uint64_t kChunkedFileSize = 1 << 20;

// Limits any object's parameters must keep, so a forged footer cannot make the launcher
// cut its files into single bytes or hold huge chunks in memory.
inline constexpr std::uint32_t kLeastMinChunk = 256;
inline constexpr std::uint32_t kMostMaxChunk = 4 << 20;

bool validParams(const ChunkParams& params);

// Length of the chunk that starts at `data`. `size` bytes are there; the caller gives at
// least params.max of them unless the data ends within them.
std::size_t cutLength(const std::uint8_t* data, std::size_t size, const ChunkParams& params);

// Reads `file` and calls `onChunk(offset, bytes, size)` for each chunk in order, the first
// cut from `start`, up to the first chunk that reaches `start + span` (or the end); false
// when the file cannot be read or onChunk returned false. Cuts made from a later start fall
// in step with those made from 0 within a few chunks, so pieces of a file cut on their own,
// each running a little into the next, find the same chunks as one pass.
using ChunkVisitor =
    std::function<bool(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size)>;
bool cutFile(const std::filesystem::path& file, const ChunkParams& params,
             const ChunkVisitor& onChunk, std::uint64_t start = 0, std::uint64_t span = UINT64_MAX);

}  // namespace zor::chunk
