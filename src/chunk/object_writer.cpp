/*
 * Writes one file's compressed object into target + ".tmp", then moves it over target. A file
 * below chunkedFileSize is read whole by writeWhole and compressed as a single frame. A larger one
 * is cut by cutFile and passed chunk by chunk to ChunkedWriter. That writer fills one of two
 * batches while worker threads compress the other, and writes each finished batch's frames in
 * chunk order. finish then adds the chunk table, but only after parsing it back the way the
 * launcher would.
 */
#include "chunk/object_writer.h"

#include "platform/file.h"
#include "platform/file_meta.h"
#include "storage/data_folder.h"
#include "storage/text.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace zor::chunk {

namespace fs = std::filesystem;

namespace {

// Raw bytes gathered per compressing thread before a batch goes out: two batches (one being
// filled, one being compressed) keep the memory at a few MiB whatever the file's size.
constexpr std::size_t kBatchBytesPerThread = 2 << 20;

struct CCtxFree {
    void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};
using Context = std::unique_ptr<ZSTD_CCtx, CCtxFree>;

// Every frame gets the same level and flags, so the single-frame path and each worker's context
// write alike.
Context makeContext(int level) {
    Context ctx(ZSTD_createCCtx());
    ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, level);
    // The launcher sizes each chunk's output from the frame header.
    ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_contentSizeFlag, 1);
    // Chunks carry a SHA-256 in the table, whole files one in the manifest.
    ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_checksumFlag, 0);
    return ctx;
}

bool compressFrame(ZSTD_CCtx* ctx, const std::uint8_t* data, std::size_t size, std::string& out) {
    // ZSTD_compressBound is the worst case for `size` input bytes, so one ZSTD_compress2 call
    // always has room; the string is then shrunk to what was written.
    out.resize(ZSTD_compressBound(size));
    const std::size_t written = ZSTD_compress2(ctx, out.data(), out.size(), data, size);
    if (ZSTD_isError(written)) return false;
    out.resize(written);
    return true;
}

std::string writeFailed(const fs::path& file) {
    return "не записать " + pathToUtf8(file) + " (мало места?)";
}

// Chunks back to back, compressed by the workers while the next batch is read.
struct Batch {
    std::vector<std::uint8_t> raw;
    // Chunk i is raw[starts[i], starts[i+1]); chunks of 5000 and 7000 bytes give {0, 5000, 12000}
    // and count() 2.
    std::vector<std::size_t> starts{0};  // one more than there are chunks
    std::vector<std::string> frames;
    std::vector<ChunkHash> hashes;
    std::vector<std::uint32_t> weaks;
    // Workers claim chunk indices by fetch-add on next, so each chunk is taken by one thread; any
    // thread may set failed, and collect checks it after join.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};

    std::size_t count() const { return starts.size() - 1; }
    // frames, hashes and weaks are left as they are because send resizes them to the new count;
    // raw keeps its reserved capacity.
    void clear() {
        raw.clear();
        starts.assign(1, 0);
    }
};

class ChunkedWriter {
public:
    ChunkedWriter(const ObjectOptions& options, platform::File& out, const fs::path& outName,
                  const ObjectProgress& progress)
        : options_(options), out_(out), outName_(outName), progress_(progress) {
        // One context per worker thread, reused for every batch; batchBytes_ grows with the thread
        // count, so two threads give 4 MiB batches.
        const int threads = std::clamp(options.threads, 1, kMostThreads);
        for (int i = 0; i < threads; ++i) contexts_.push_back(makeContext(options.level));
        batchBytes_ = kBatchBytesPerThread * contexts_.size();
        // add stops filling once raw reaches batchBytes_, and a chunk from cutLength is at most
        // params.max, so raw stays under this reserve and never reallocates.
        for (Batch& batch : batches_) batch.raw.reserve(batchBytes_ + options.params.max);
        footer_.params = options.params;
        footer_.hashBytes = options.hashBytes;
    }

    ~ChunkedWriter() { join(); }

    bool add(const std::uint8_t* bytes, std::size_t size) {
        Batch& batch = batches_[filling_];
        batch.raw.insert(batch.raw.end(), bytes, bytes + size);
        batch.starts.push_back(batch.raw.size());
        // True while the batch has room; once it is full, send writes out the previous batch and
        // hands this one over, and false means that failed and error_ holds why.
        return batch.raw.size() < batchBytes_ || send();
    }

    // The last batch, then the table; empty text on success.
    std::string finish() {
        // The filling batch is empty when the last add already sent it; collect then waits for
        // whichever batch is still compressing.
        if (error_.empty() && batches_[filling_].count() > 0) send();
        if (error_.empty()) collect();
        if (!error_.empty()) return error_;
        footer_.count = static_cast<std::uint32_t>(entries_.size());
        const std::string table = encodeTableFrame(footer_, entries_);
        // Whatever the launcher would refuse must not be published.
        const std::string_view view(table);
        // The frame is header, entries, footer, so the footer is the last kFooterSize bytes and
        // the entries lie between.
        const auto parsed = parseFooter(view.substr(view.size() - kFooterSize));
        const std::string_view entries =
            view.substr(kFrameHeaderSize, view.size() - kFrameHeaderSize - kFooterSize);
        ChunkTable check;
        // footer_.rawSize is the sum of every collected batch, so parseEntries checks the entries
        // against the bytes actually read.
        if (!parsed || !parseEntries(*parsed, entries, footer_.rawSize, check).empty())
            return "таблица частей не проходит проверку: " + pathToUtf8(outName_);
        if (!out_.write(table)) return writeFailed(outName_);
        return {};
    }

    const std::string& error() const { return error_; }

private:
    // Writes the batch in compression, then hands the filled one to the workers.
    bool send() {
        // Collecting first keeps the frames in file order and frees the other batch, which becomes
        // the filling one below and is cleared.
        collect();
        if (!error_.empty()) return false;
        Batch& batch = batches_[filling_];
        // Each worker writes only its claimed slot i, so these vectors must have their final size
        // before any thread starts.
        batch.frames.resize(batch.count());
        batch.hashes.resize(batch.count());
        batch.weaks.resize(batch.count());
        batch.next = 0;
        batch.failed = false;
        for (std::size_t t = 0; t < contexts_.size(); ++t)
            workers_.emplace_back(
                [this, &batch, ctx = contexts_[t].get()] { compress(batch, ctx); });
        filling_ = 1 - filling_;
        batches_[filling_].clear();
        return true;
    }

    void compress(Batch& batch, ZSTD_CCtx* ctx) {
        // Each thread keeps claiming the next unclaimed index until the counter passes count().
        for (std::size_t i = batch.next++; i < batch.count(); i = batch.next++) {
            const std::uint8_t* bytes = batch.raw.data() + batch.starts[i];
            const std::size_t size = batch.starts[i + 1] - batch.starts[i];
            batch.hashes[i] = chunkHash(bytes, size, options_.hashBytes);
            batch.weaks[i] = weakHash(bytes, size);
            // A failed chunk does not stop the loop; the batch is refused as a whole in collect.
            if (!compressFrame(ctx, bytes, size, batch.frames[i])) batch.failed = true;
        }
    }

    void join() {
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }

    // Waits for the batch in compression and writes its frames in order.
    void collect() {
        if (workers_.empty()) return;
        join();
        // send has already flipped filling_, so the batch in compression is the other one.
        Batch& batch = batches_[1 - filling_];
        if (batch.failed) {
            error_ = "ошибка сжатия: " + pathToUtf8(outName_);
            return;
        }
        for (std::size_t i = 0; i < batch.count(); ++i) {
            const std::string& frame = batch.frames[i];
            if (!out_.write(frame)) {
                error_ = writeFailed(outName_);
                return;
            }
            // Entries are appended in the same order as the frames written, so entry i describes
            // the i-th frame in the object.
            entries_.push_back({static_cast<std::uint32_t>(batch.starts[i + 1] - batch.starts[i]),
                                static_cast<std::uint32_t>(frame.size()), batch.hashes[i],
                                batch.weaks[i]});
            footer_.framesSize += frame.size();
        }
        // progress receives the running total of raw bytes, not the size of this batch.
        footer_.rawSize += batch.raw.size();
        if (progress_) progress_(footer_.rawSize);
    }

    const ObjectOptions& options_;
    platform::File& out_;
    const fs::path& outName_;
    const ObjectProgress& progress_;
    std::vector<Context> contexts_;
    std::size_t batchBytes_ = 0;
    Batch batches_[2];
    int filling_ = 0;
    std::vector<std::thread> workers_;
    std::vector<ChunkEntry> entries_;
    Footer footer_;
    std::string error_;
};

std::string writeWhole(platform::File& in, const fs::path& source, platform::File& out,
                       const fs::path& outName, const ObjectOptions& options,
                       const ObjectProgress& progress) {
    std::string raw;
    const std::int64_t expected = in.size();
    // One byte more than the reported size: a file of exactly that size fills the buffer short and
    // the next read returns 0 without growing it. A size of -1 gives a 1-byte buffer.
    raw.resize(static_cast<std::size_t>(std::max<std::int64_t>(expected, 0)) + 1);
    std::size_t filled = 0;
    for (;;) {
        // If the file is longer than reported, the buffer doubles whenever it is full.
        if (filled == raw.size()) raw.resize(raw.size() * 2);
        const std::int64_t got = in.read(raw.data() + filled, raw.size() - filled);
        if (got < 0) return "не прочитать файл " + pathToUtf8(source);
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    Context ctx = makeContext(options.level);
    std::string frame;
    if (!compressFrame(ctx.get(), reinterpret_cast<const std::uint8_t*>(raw.data()), filled, frame))
        return "ошибка сжатия: " + pathToUtf8(outName);
    if (!out.write(frame)) return writeFailed(outName);
    if (progress) progress(filled);
    return {};
}

}  // namespace

std::string writeObject(const fs::path& source, const fs::path& target,
                        const ObjectOptions& options, const ObjectProgress& progress) {
    // hashBytes must lie in 12..32: at least kLeastHashBytes and no more than a SHA-256 has.
    if (!validParams(options.params) || options.hashBytes < kLeastHashBytes ||
        options.hashBytes > 32)
        return "недопустимые параметры частей";
    platform::File in;
    if (!in.open(source, platform::File::Mode::ReadSequential))
        return "не прочитать файл " + pathToUtf8(source);
    const std::int64_t size = in.size();
    if (size < 0) return "не прочитать файл " + pathToUtf8(source);
    if (!ensureFolder(target.parent_path()))
        return "не создать папку " + pathToUtf8(target.parent_path());
    fs::path temp = target;
    temp += ".tmp";
    platform::File out;
    if (!out.open(temp, platform::File::Mode::Create)) return "не записать " + pathToUtf8(temp);

    std::string error;
    // With the default 1 MiB threshold, a file of exactly 1 MiB is chunked and one byte shorter
    // becomes a single frame.
    if (static_cast<std::uint64_t>(size) >= options.chunkedFileSize) {
        // cutFile opens the source on its own, so this handle is no longer needed.
        in.close();
        ChunkedWriter writer(options, out, temp, progress);
        const bool read = cutFile(source, options.params,
                                  [&](std::uint64_t, const std::uint8_t* bytes, std::size_t n) {
                                      return writer.add(bytes, n);
                                  });
        // cutFile also returns false when add refuses a chunk, so the writer's own error is
        // checked first and a compression or write failure is not reported as a read failure.
        error = writer.error();
        if (error.empty() && !read) error = "не прочитать файл " + pathToUtf8(source);
        if (error.empty()) error = writer.finish();
    } else {
        error = writeWhole(in, source, out, temp, options, progress);
    }
    // A failed close is reported only when nothing failed before it.
    if (!out.close() && error.empty()) error = writeFailed(temp);
    if (error.empty() && platform::replaceFile(temp, target) != 0)
        error = "не записать " + pathToUtf8(target);
    // On any failure only the temporary file is removed, and target is never touched.
    if (!error.empty()) platform::deleteFile(temp);
    return error;
}

}  // namespace zor::chunk
