/*
 * Reads and writes the table that describes a chunked object: fixed-size little-endian entries,
 * one per chunk, followed by a footer. parseFooter checks the footer alone and must succeed first.
 * parseEntries then reads the entries with that footer, checks every size, and builds the running
 * raw and packed offsets. chunkHash and weakHash compute the two per-chunk hashes stored in an
 * entry, and encodeTableFrame writes the same layout back, behind a frame header.
 */
#include "chunk/chunk_table.h"

#include "platform/sha256.h"

#include <cstring>
#include <zstd.h>

namespace zor::chunk {

namespace {

// Bytes are taken from the highest address down, so p[0] ends up as the least significant byte.
std::uint64_t readLe(const char* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(p[i]);
    return value;
}

// Only the low `bytes` bytes of value are written; a larger value loses its upper bits.
void writeLe(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

// Footer layout as encodeTableFrame writes it: framesSize at 0, rawSize at 8, count at 16, min,
// avg and max at 20, 24 and 28, hashBytes at 32, the version at 33, two zero bytes, then the magic
// at 36.
std::optional<Footer> parseFooter(std::string_view f) {
    if (f.size() != kFooterSize) return std::nullopt;
    const char* p = f.data();
    if (readLe(p + 36, 4) != kFooterMagic || static_cast<std::uint8_t>(p[33]) != kTableVersion)
        return std::nullopt;
    Footer footer;
    footer.framesSize = readLe(p, 8);
    footer.rawSize = readLe(p + 8, 8);
    footer.count = static_cast<std::uint32_t>(readLe(p + 16, 4));
    footer.params.min = static_cast<std::uint32_t>(readLe(p + 20, 4));
    footer.params.avg = static_cast<std::uint32_t>(readLe(p + 24, 4));
    footer.params.max = static_cast<std::uint32_t>(readLe(p + 28, 4));
    footer.hashBytes = static_cast<std::uint8_t>(p[32]);
    if (!validParams(footer.params) || footer.hashBytes < kLeastHashBytes ||
        footer.hashBytes > 32 || footer.count == 0 || footer.rawSize == 0)
        return std::nullopt;
    // Every chunk but the last holds at least min bytes and none more than max.
    const std::uint64_t count = footer.count;
    // Example: 10000 raw bytes with min 1000 and max 4000 allow from 3 (10000 / 4000 rounded up)
    // to 11 (10000 / 1000 + 1) chunks.
    if (count > footer.rawSize / footer.params.min + 1 ||
        count < (footer.rawSize + footer.params.max - 1) / footer.params.max)
        return std::nullopt;
    // A frame is at least a few bytes, and never far above its chunk.
    if (footer.framesSize < count ||
        footer.framesSize > ZSTD_compressBound(footer.rawSize) + count * 64)
        return std::nullopt;
    return footer;
}

std::string parseEntries(const Footer& footer, std::string_view entries,
                         std::uint64_t expectedRawSize, ChunkTable& table) {
    // An empty string means success. On a failed entry check, table is already partly overwritten.
    if (footer.rawSize != expectedRawSize) return "размер в таблице частей не совпадает";
    if (entries.size() != std::uint64_t{footer.count} * footer.entrySize())
        return "таблица частей неполная";
    table.footer = footer;
    table.entries.assign(footer.count, ChunkEntry{});
    // Both offset arrays hold count + 1 values, so chunk i spans offsets[i] to offsets[i + 1], and
    // the last value is the total.
    table.rawOffsets.assign(footer.count + 1, 0);
    table.packedOffsets.assign(footer.count + 1, 0);
    std::uint64_t raw = 0, packed = 0;
    const char* p = entries.data();
    for (std::uint32_t i = 0; i < footer.count; ++i, p += footer.entrySize()) {
        ChunkEntry& e = table.entries[i];
        // Entry fields sit at offsets 0, 3, 6 and 10; only hashBytes of the hash are copied, and
        // the rest of the array keeps its zero value.
        e.rawSize = static_cast<std::uint32_t>(readLe(p, 3));
        e.packedSize = static_cast<std::uint32_t>(readLe(p + 3, 3));
        e.weak = static_cast<std::uint32_t>(readLe(p + 6, 4));
        std::memcpy(e.hash.data(), p + 10, footer.hashBytes);
        const bool last = i + 1 == footer.count;
        // Only the last chunk may be shorter than min.
        if (e.rawSize == 0 || e.rawSize > footer.params.max ||
            (!last && e.rawSize < footer.params.min))
            return "размер части вне границ";
        if (e.packedSize == 0 || e.packedSize > ZSTD_compressBound(e.rawSize) + 64)
            return "размер сжатой части вне границ";
        table.rawOffsets[i] = raw;
        table.packedOffsets[i] = packed;
        raw += e.rawSize;
        packed += e.packedSize;
    }
    table.rawOffsets[footer.count] = raw;
    table.packedOffsets[footer.count] = packed;
    // The frames lie back to back and end where the table starts: none overlaps another or
    // reaches outside the object.
    if (raw != footer.rawSize) return "части не складываются в файл";
    if (packed != footer.framesSize) return "сжатые части не складываются в объект";
    return {};
}

// The SHA-256 digest is cut to its first hashBytes bytes, and the rest stays zero. Nothing here
// bounds hashBytes by 32; parseFooter does that for tables it reads.
ChunkHash chunkHash(const std::uint8_t* bytes, std::size_t size, std::uint8_t hashBytes) {
    platform::Sha256 sha;
    sha.update(bytes, size);
    const platform::Digest digest = sha.finish();
    ChunkHash hash{};
    std::memcpy(hash.data(), digest.data(), hashBytes);
    return hash;
}

std::uint32_t weakHash(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t h = 0;
    // Arithmetic wraps modulo 2^32. The + 1 makes zero bytes count: no bytes hash to 0, one zero
    // byte to 1, and two to kWeakBase + 1.
    for (std::size_t i = 0; i < size; ++i) h = h * kWeakBase + bytes[i] + 1u;
    return h;
}

std::string encodeTableFrame(const Footer& footer, const std::vector<ChunkEntry>& entries) {
    std::string out;
    out.reserve(footer.tableFrameSize());
    writeLe(out, kTableFrameMagic, 4);
    // The length written counts everything after the frame header, which is the entries and the
    // footer.
    writeLe(out, footer.tableFrameSize() - kFrameHeaderSize, 4);
    for (const ChunkEntry& e : entries) {
        writeLe(out, e.rawSize, 3);
        writeLe(out, e.packedSize, 3);
        writeLe(out, e.weak, 4);
        out.append(reinterpret_cast<const char*>(e.hash.data()), footer.hashBytes);
    }
    writeLe(out, footer.framesSize, 8);
    writeLe(out, footer.rawSize, 8);
    writeLe(out, footer.count, 4);
    writeLe(out, footer.params.min, 4);
    writeLe(out, footer.params.avg, 4);
    writeLe(out, footer.params.max, 4);
    out.push_back(static_cast<char>(footer.hashBytes));
    out.push_back(static_cast<char>(kTableVersion));
    writeLe(out, 0, 2);
    writeLe(out, kFooterMagic, 4);
    return out;
}

}  // namespace zor::chunk
