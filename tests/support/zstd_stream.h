// What any zstd reader makes of a whole file: every frame unpacked in turn, skippable frames
// passed over. For programs that link zstd.
#pragma once

#include <zstd.h>

#include <memory>
#include <string>

namespace zor::test {

// The unpacked bytes, or "zstd: " and the library's reason.
inline std::string unpackZstdStream(const std::string& packed) {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    std::string out, buffer(1 << 16, '\0');
    ZSTD_inBuffer in{packed.data(), packed.size(), 0};
    std::size_t left = 0;
    while (in.pos < in.size || left != 0) {
        ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
        left = ZSTD_decompressStream(ctx.get(), &o, &in);
        if (ZSTD_isError(left)) return "zstd: " + std::string(ZSTD_getErrorName(left));
        out.append(buffer.data(), o.pos);
        if (o.pos == 0 && in.pos == in.size && left != 0) return "zstd: the stream is cut short";
    }
    return out;
}

}  // namespace zor::test
