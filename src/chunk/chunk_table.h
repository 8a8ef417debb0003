// The compressed object of a big file: one zstd frame per chunk, back to back, then one zstd
// skippable frame holding the chunk table and a fixed-size footer, so any zstd reader still
// unpacks the whole file. All numbers little-endian.
//
//   frames          chunk 0's frame, chunk 1's frame, ...
//   skippable frame u32 magic, u32 payload size, then the payload:
//     entries       per chunk: u24 raw size, u24 frame size, u32 weak hash (weakHash), the
//                   first `hashBytes` bytes of the chunk's SHA-256
//     footer        u64 frames size (where the skippable frame starts), u64 raw size,
//                   u32 chunk count, u32 min, u32 avg, u32 max, u8 hash bytes, u8 version,
//                   u16 zero, u32 "ZKCT"
//
// The table comes from the content server unsigned: everything in it is checked before use,
// and only the manifest's digest of the whole file decides what is installed.
#pragma once

#include "chunk/cut.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zor::chunk {

inline constexpr std::uint32_t kTableFrameMagic = 0x184D2A5Au;  // a zstd skippable frame
inline constexpr std::uint32_t kFooterMagic = 0x54434b5au;      // "ZKCT"
inline constexpr std::uint8_t kTableVersion = 1;
inline constexpr std::size_t kFooterSize = 40;
inline constexpr std::size_t kFrameHeaderSize = 8;  // the skippable frame's magic and size
// Truncated digests: 96 bits keep an accidental match out of reach, and the whole file is
// checked against the manifest anyway.
inline constexpr std::uint8_t kDefaultHashBytes = 12;
inline constexpr std::uint8_t kLeastHashBytes = 12;

struct Footer {
    std::uint64_t framesSize = 0;
    std::uint64_t rawSize = 0;
    std::uint32_t count = 0;
    ChunkParams params;
    std::uint8_t hashBytes = kDefaultHashBytes;

    std::size_t entrySize() const { return 10 + std::size_t{hashBytes}; }
    // The skippable frame, header to footer.
    std::uint64_t tableFrameSize() const {
        return kFrameHeaderSize + std::uint64_t{count} * entrySize() + kFooterSize;
    }
    std::uint64_t objectSize() const { return framesSize + tableFrameSize(); }
};

using ChunkHash = std::array<std::uint8_t, 32>;  // the first hashBytes count, the rest zero

struct ChunkEntry {
    std::uint32_t rawSize = 0;
    std::uint32_t packedSize = 0;
    ChunkHash hash{};
    std::uint32_t weak = 0;
};

struct ChunkTable {
    Footer footer;
    std::vector<ChunkEntry> entries;
    // Where each chunk starts, in the raw file and in the object; one more at the end.
    std::vector<std::uint64_t> rawOffsets;
    std::vector<std::uint64_t> packedOffsets;
};

// The footer from the last kFooterSize bytes of an object, or nothing when they are not one
// (wrong magic or version, parameters out of bounds, sizes that cannot add up).
std::optional<Footer> parseFooter(std::string_view last40);

// The entries (the bytes between the skippable frame's header and the footer) checked
// against the footer and the manifest's size of the file. Empty on success, else why the
// table is refused.
std::string parseEntries(const Footer& footer, std::string_view entries,
                         std::uint64_t expectedRawSize, ChunkTable& table);

// The chunk's hash as the table keeps it.
ChunkHash chunkHash(const std::uint8_t* bytes, std::size_t size, std::uint8_t hashBytes);

// A polynomial hash, sum of (byte + 1) * kWeakBase^(bytes after it), mod 2^32. Unlike the
// digest it composes: weak(a + b) = weak(a) * kWeakBase^size(b) + weak(b), so the launcher can
// try every place where a chunk of two old pieces may be split with one pass over them.
inline constexpr std::uint32_t kWeakBase = 0x9E3779B1u;
std::uint32_t weakHash(const std::uint8_t* bytes, std::size_t size);

// The skippable frame for a table (the publisher's side).
std::string encodeTableFrame(const Footer& footer, const std::vector<ChunkEntry>& entries);

}  // namespace zor::chunk
