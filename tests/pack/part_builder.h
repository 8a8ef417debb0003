// Builds packed parts inside tests: the raw container stream and its zstd compression.
#pragma once

#include "pack/part_format.h"
#include "storage/digest.h"

#include <zstd.h>

#include <string>
#include <string_view>
#include <vector>

namespace zor::test {

struct PartEntry {
    std::string path;
    std::string content;
    std::string rawDigest = {};  // empty: the content's real SHA-256
};

inline std::string entryBytes(const PartEntry& e) {
    std::string digest =
        e.rawDigest.empty() ? sha256Of(e.content.data(), e.content.size()) : e.rawDigest;
    return part_format::entryHeader(e.path, e.content.size(), digest) + e.content;
}

// Header, entries and (unless left out) the terminator, uncompressed.
inline std::string rawPart(const std::vector<PartEntry>& entries, bool withTerminator = true) {
    std::string out = part_format::header();
    for (const PartEntry& e : entries) out += entryBytes(e);
    if (withTerminator) out += part_format::terminator();
    return out;
}

inline std::string zstdFrame(std::string_view raw, int level = 3) {
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    std::size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), level);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

}  // namespace zor::test
