// Inputs and checks for the tests of chunks and compressed objects: mixed bytes, their cuts
// in memory, the table read back from a whole object.
#pragma once

#include "chunk/chunk_table.h"
#include "chunk/cut.h"

#include <cstdint>
#include <random>
#include <string_view>
#include <string>
#include <vector>

namespace zor::test {

// Blocks of random bytes, of text and of zeros, the same on every system (mt19937's words are
// fixed by the standard; its distributions are not, so none is used).
inline std::string mixedInput(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        const std::uint32_t kind = gen() % 4;
        const std::size_t block = 1000 + gen() % 40000;
        for (std::size_t i = 0; i < block && out.size() < size; ++i) {
            if (kind <= 1)
                out.push_back(static_cast<char>(gen()));
            else if (kind == 2)
                out.push_back(static_cast<char>("stone river tower\n"[i % 18]));
            else
                out.push_back('\0');
        }
    }
    return out;
}

// Where each chunk ends, cutting the bytes in memory.
inline std::vector<std::uint64_t> cutEnds(const std::string& data,
                                          const chunk::ChunkParams& params) {
    std::vector<std::uint64_t> ends;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    std::size_t at = 0;
    while (at < data.size()) {
        at += chunk::cutLength(bytes + at, data.size() - at, params);
        ends.push_back(at);
    }
    return ends;
}

// The table at the end of a whole object, checked as the launcher checks it against the
// manifest's size of the file; false when there is none or it is refused.
inline bool readTable(const std::string& object, std::uint64_t rawSize, chunk::ChunkTable& table) {
    const std::string_view view(object);
    if (view.size() < chunk::kFooterSize) return false;
    const auto footer = chunk::parseFooter(view.substr(view.size() - chunk::kFooterSize));
    if (!footer || footer->objectSize() != view.size()) return false;
    const std::string_view entries =
        view.substr(footer->framesSize + chunk::kFrameHeaderSize,
                    footer->tableFrameSize() - chunk::kFrameHeaderSize - chunk::kFooterSize);
    return chunk::parseEntries(*footer, entries, rawSize, table).empty();
}

}  // namespace zor::test
