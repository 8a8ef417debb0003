#include "chunk/cut.h"

#include "platform/file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace zor::chunk {

namespace {

// 256 fixed pseudo-random words (splitmix64 from a fixed seed). Changing one value changes
// every cut point, so the tests pin them through a table of cuts.
constexpr std::array<std::uint64_t, 256> makeGear() {
    std::array<std::uint64_t, 256> gear{};
    std::uint64_t state = 0x5a4f52564b4c4331ull;
    for (std::uint64_t& word : gear) {
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        word = z ^ (z >> 31);
    }
    return gear;
}

constexpr std::array<std::uint64_t, 256> kGear = makeGear();

// The top `bits` bits of the hash: they depend on the last 64 bytes, not just the last few.
constexpr std::uint64_t topBits(int bits) { return ~0ull << (64 - bits); }

}  // namespace

bool validParams(const ChunkParams& p) {
    return p.min >= kLeastMinChunk && p.max <= kMostMaxChunk && p.min <= p.avg && p.avg <= p.max &&
           std::has_single_bit(p.avg) && p.avg >= 1024;
}

std::size_t cutLength(const std::uint8_t* data, std::size_t size, const ChunkParams& p) {
    if (size <= p.min) return size;
    const std::size_t end = std::min<std::size_t>(size, p.max);
    const std::size_t normal = std::min<std::size_t>(end, p.avg);
    // Normalised chunking: a harder test before the normal size and an easier one after it
    // gather the lengths around the average.
    const int bits = std::countr_zero(p.avg);
    const std::uint64_t hard = topBits(bits + 2);
    const std::uint64_t easy = topBits(bits - 2);
    std::uint64_t hash = 0;
    std::size_t i = p.min;
    for (; i < normal; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & hard) == 0) return i + 1;
    }
    for (; i < end; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & easy) == 0) return i + 1;
    }
    return end;
}

bool cutFile(const std::filesystem::path& file, const ChunkParams& params,
             const ChunkVisitor& onChunk, std::uint64_t start, std::uint64_t span) {
    platform::File in;
    if (!in.open(file, platform::File::Mode::ReadSequential)) return false;
    const std::uint64_t stop = span > UINT64_MAX - start ? UINT64_MAX : start + span;
    // Room for many chunks per read, and always a whole max chunk after the carried rest.
    const std::size_t capacity = std::max<std::size_t>(4u << 20, 4 * std::size_t{params.max});
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    std::size_t filled = 0;
    std::uint64_t offset = start;  // of buffer[0]
    std::uint64_t readFrom = start;
    bool ended = false;
    for (;;) {
        if (!ended && filled < capacity) {
            const std::int64_t got = in.readAt(readFrom, buffer.get() + filled, capacity - filled);
            if (got < 0) return false;
            if (static_cast<std::size_t>(got) < capacity - filled) ended = true;
            filled += static_cast<std::size_t>(got);
            readFrom += static_cast<std::uint64_t>(got);
        }
        std::size_t at = 0;
        while (at < filled && (ended || filled - at >= params.max)) {
            const std::size_t length = cutLength(buffer.get() + at, filled - at, params);
            if (!onChunk(offset + at, buffer.get() + at, length)) return false;
            at += length;
            if (offset + at >= stop) return true;
        }
        if (ended && at == filled) return true;
        std::memmove(buffer.get(), buffer.get() + at, filled - at);
        filled -= at;
        offset += at;
    }
}

}  // namespace zor::chunk
