// Sequential reader of the decompressed stream of one packed part file. zstd streaming with
// the window limited to 128 MiB and zstd's recommended buffer sizes, so memory stays fixed
// whatever the part's size. Not shared between threads.
#pragma once

#include "pack/part_format.h"
#include "platform/file.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

struct ZSTD_DCtx_s;

namespace zor {

class PartReader {
public:
    explicit PartReader(const std::filesystem::path& partFile);
    ~PartReader();
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;

    // False when the part file could not be opened.
    bool isOpen() const { return file_.isOpen(); }

    // Delivers up to `n` decompressed bytes. Fewer than `n` means the end of the data or a
    // failure; after a failure error() is set and every later read delivers nothing.
    std::size_t read(void* dest, std::size_t n);

    // "ошибка чтения" or "ошибка распаковки: " + zstd's error name; empty if none.
    const std::string& error() const { return error_; }

private:
    // Decodes at least one byte into `dest` unless the data ended or failed (then 0).
    std::size_t decompressInto(char* dest, std::size_t capacity);

    struct DCtxFree {
        void operator()(ZSTD_DCtx_s* ctx) const;
    };

    platform::File file_;
    std::unique_ptr<ZSTD_DCtx_s, DCtxFree> ctx_;
    std::unique_ptr<char[]> in_;
    std::size_t inCapacity_ = 0;
    std::size_t inPos_ = 0;
    std::size_t inFill_ = 0;
    std::unique_ptr<char[]> out_;
    std::size_t outCapacity_ = 0;
    std::size_t outPos_ = 0;
    std::size_t outFill_ = 0;
    // The last call filled its whole output, so zstd may still hold decoded bytes.
    bool flushPending_ = false;
    std::string error_;
};

}  // namespace zor
