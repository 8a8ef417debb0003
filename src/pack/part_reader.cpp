/*
 * PartReader fills in_ from the part file, feeds it through a zstd streaming context, and hands
 * out the decoded bytes either through out_ or straight into the caller's buffer. read() drives
 * decompressInto(), which reads more of the file only when in_ is used up and zstd holds nothing
 * back. An error is kept in error_, after which every read() returns 0.
 */
#include "pack/part_reader.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace zor {

void PartReader::DCtxFree::operator()(ZSTD_DCtx_s* ctx) const { ZSTD_freeDCtx(ctx); }

PartReader::PartReader(const std::filesystem::path& partFile)
    : ctx_(ZSTD_createDCtx()),
      inCapacity_(ZSTD_DStreamInSize()),
      outCapacity_(ZSTD_DStreamOutSize()) {
    file_.open(partFile, platform::File::Mode::ReadSequential);
    // With this cap, a frame needing a larger window fails in ZSTD_decompressStream with an error
    // instead of reserving that much memory.
    ZSTD_DCtx_setParameter(ctx_.get(), ZSTD_d_windowLogMax, part_format::kMaxWindowLog);
    in_ = std::make_unique_for_overwrite<char[]>(inCapacity_);
    out_ = std::make_unique_for_overwrite<char[]>(outCapacity_);
}

PartReader::~PartReader() = default;

std::size_t PartReader::decompressInto(char* dest, std::size_t capacity) {
    for (;;) {
        // zstd may keep decoded bytes when the output filled up; those come out before more
        // input is read, or a part ending right there would look cut short.
        if (inPos_ == inFill_ && !flushPending_) {
            std::int64_t got = file_.read(in_.get(), inCapacity_);
            if (got < 0) {
                error_ = "ошибка чтения";
                return 0;
            }
            // The end of the file comes back as 0 with error_ still empty, so callers see a short
            // read with no error text.
            if (got == 0) return 0;
            inPos_ = 0;
            inFill_ = static_cast<std::size_t>(got);
        }
        ZSTD_inBuffer in{in_.get(), inFill_, inPos_};
        ZSTD_outBuffer out{dest, capacity, 0};
        std::size_t rc = ZSTD_decompressStream(ctx_.get(), &out, &in);
        if (ZSTD_isError(rc)) {
            error_ = std::string("ошибка распаковки: ") + ZSTD_getErrorName(rc);
            return 0;
        }
        inPos_ = in.pos;
        // A full output means zstd may still hold bytes; the next loop then decodes again without
        // reading the file, even when in_ is used up.
        flushPending_ = out.pos == out.size;
        if (out.pos > 0) return out.pos;
    }
}

std::size_t PartReader::read(void* dest, std::size_t n) {
    if (!isOpen() || !error_.empty()) return 0;
    char* to = static_cast<char*>(dest);
    std::size_t delivered = 0;
    while (delivered < n) {
        if (outPos_ == outFill_) {
            outPos_ = outFill_ = 0;
            // Large reads are decoded straight into the caller's buffer, saving a copy.
            if (n - delivered >= outCapacity_) {
                std::size_t got = decompressInto(to + delivered, n - delivered);
                // delivered may be below n here; read() reports that as the end of the data or,
                // with error_ set, a failure.
                if (got == 0) return delivered;
                delivered += got;
                continue;
            }
            outFill_ = decompressInto(out_.get(), outCapacity_);
            if (outFill_ == 0) return delivered;
        }
        std::size_t step = std::min(outFill_ - outPos_, n - delivered);
        std::memcpy(to + delivered, out_.get() + outPos_, step);
        outPos_ += step;
        delivered += step;
    }
    return delivered;
}

}  // namespace zor
