#include "pack/extract.h"

#include "net/transport_texts.h"
#include "pack/part_format.h"
#include "pack/part_reader.h"
#include "platform/file.h"
#include "platform/file_meta.h"
#include "platform/sha256.h"
#include "storage/data_folder.h"
#include "storage/digest.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace zor {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBuffer = 1 << 20;

const char kBroken[] = "часть клиента повреждена";
const char kCutShort[] = "часть клиента обрывается";
const char kWriteFailed[] = "ошибка записи (мало места?)";

std::string readerErrorOr(const PartReader& reader, const char* fallback) {
    return reader.error().empty() ? std::string(fallback) : reader.error();
}

bool readExactly(PartReader& reader, void* dest, std::size_t n) {
    return reader.read(dest, n) == n;
}

// Writes an entry's chunks on a second thread, so that the disk copy of one chunk overlaps
// with decompressing and hashing the next (the page-cache copy alone costs about as much as
// both). Every byte is still decompressed, hashed and written once.
class ChunkWriter {
public:
    explicit ChunkWriter(std::atomic<std::uint64_t>& written)
        : written_(written), thread_([this] { run(); }) {}

    ~ChunkWriter() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        work_.notify_one();
        thread_.join();
    }

    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Waits for the previous chunk, then hands this one over; the caller must not touch
    // `data` until the next write() or finish() returns. False once a write has failed.
    bool write(platform::File& out, const char* data, std::size_t size) {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return !busy_; });
        if (failed_) return false;
        out_ = &out;
        data_ = data;
        size_ = size;
        busy_ = true;
        work_.notify_one();
        return true;
    }

    // Waits until everything handed over is written; false if any write failed since the
    // last finish().
    bool finish() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return !busy_; });
        bool ok = !failed_;
        failed_ = false;
        return ok;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return busy_ || stop_; });
            if (!busy_) return;
            platform::File* out = out_;
            const char* data = data_;
            std::size_t size = size_;
            lock.unlock();
            bool ok = out->write(data, size);
            if (ok) written_.fetch_add(size, std::memory_order_relaxed);
            lock.lock();
            if (!ok) failed_ = true;
            busy_ = false;
            idle_.notify_all();
        }
    }

    std::atomic<std::uint64_t>& written_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    platform::File* out_ = nullptr;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    bool busy_ = false;
    bool failed_ = false;
    bool stop_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

// Streams one entry's content into `temp`, hashing it on the way; returns the error text.
// `buffers` holds two copy buffers: one is filled while the other is being written.
std::string writeEntry(PartReader& reader, const PackedFile& entry, const fs::path& temp,
                       char* buffers, ChunkWriter& writer) {
    platform::File out;
    if (!out.open(temp, platform::File::Mode::Create)) return "не создать файл " + entry.path;
    platform::Sha256 hash;
    std::string error;
    std::uint64_t remaining = entry.size;
    int which = 0;
    while (remaining > 0) {
        char* buffer = buffers + which * kCopyBuffer;
        std::size_t chunk =
            remaining < kCopyBuffer ? static_cast<std::size_t>(remaining) : kCopyBuffer;
        if (!readExactly(reader, buffer, chunk)) {
            error = readerErrorOr(reader, kCutShort);
            break;
        }
        hash.update(buffer, chunk);
        if (!writer.write(out, buffer, chunk)) break;
        which ^= 1;
        remaining -= chunk;
    }
    // A failed write came before anything read after it, so it is the error to report.
    if (!writer.finish()) error = kWriteFailed;
    // A failing close can mean the data never reached the disk (quota, network file systems).
    if (!out.close() && error.empty()) error = kWriteFailed;
    if (error.empty()) {
        platform::Digest digest = hash.finish();
        std::string_view raw(reinterpret_cast<const char*>(digest.data()), digest.size());
        if (hexLower(raw) != entry.sha256) error = "файл в части клиента повреждён: " + entry.path;
    }
    return error;
}

}  // namespace

std::string extractPart(const fs::path& partFile, const TargetForPath& targetForPath,
                        const OnFilePlaced& onFilePlaced, const std::atomic<bool>& cancel,
                        std::atomic<std::uint64_t>& written) {
    PartReader reader(partFile);
    if (!reader.isOpen()) return "не открыть часть клиента";

    unsigned char header[part_format::kHeaderSize];
    if (!readExactly(reader, header, sizeof header) ||
        std::memcmp(header, part_format::kMagic, sizeof part_format::kMagic) != 0 ||
        part_format::getLe(header + 4, 4) != part_format::kVersion) {
        return readerErrorOr(reader, kBroken);
    }

    auto buffers = std::make_unique<char[]>(2 * kCopyBuffer);
    if (cancel.load()) return transport::kCancelledText;
    ChunkWriter writer(written);

    for (;;) {
        unsigned char lengthBytes[2];
        if (!readExactly(reader, lengthBytes, sizeof lengthBytes))
            return readerErrorOr(reader, kCutShort);
        std::size_t nameLength = static_cast<std::size_t>(part_format::getLe(lengthBytes, 2));
        if (nameLength == 0) return {};

        PackedFile entry;
        entry.path.resize(nameLength);
        unsigned char sizeBytes[8];
        char digest[part_format::kDigestSize];
        if (!readExactly(reader, entry.path.data(), nameLength) ||
            !readExactly(reader, sizeBytes, sizeof sizeBytes) ||
            !readExactly(reader, digest, sizeof digest)) {
            return kCutShort;
        }
        entry.size = part_format::getLe(sizeBytes, 8);
        entry.sha256 = hexLower(std::string_view(digest, sizeof digest));

        fs::path target = targetForPath(entry.path);
        if (target.empty()) return "недопустимый путь в части клиента: " + entry.path;
        ensureFolder(target.parent_path());

        fs::path temp = target;
        temp += kPartTempSuffix;
        // A leftover of an interrupted run (or a link planted under that name) is not written
        // through.
        platform::deleteFile(temp);
        std::string error = writeEntry(reader, entry, temp, buffers.get(), writer);
        if (!error.empty()) {
            platform::deleteFile(temp);
            return error;
        }
        // No flush per file: a part is hundreds of files, and the patcher records its progress
        // itself; a file lost to a power cut is found by the next check and fetched again.
        if (platform::moveFile(temp, target) != 0) {
            platform::deleteFile(temp);
            return "не удалось записать " + entry.path + " (игра запущена?)";
        }
        if (onFilePlaced) onFilePlaced(entry, target);
        if (cancel.load()) return transport::kCancelledText;
    }
}

bool isSafePartPath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
    if (path.find(':') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find_first_of("/\\", start);
        std::string_view piece =
            path.substr(start, end == std::string_view::npos ? end : end - start);
        if (piece.empty() || piece == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace zor
