// The four file workers: each fetches release files by digest into a resumable ".part"
// file in the state folder, verifies it, and only then moves it over the game file, so a
// game file is always either the old one or the complete new one.
#include "patcher/chunk_update.h"
#include "patcher/index_writer.h"
#include "patcher/patcher_run.h"
#include "platform/file.h"
#include "platform/file_meta.h"
#include "platform/sha256.h"
#include "storage/data_folder.h"
#include "storage/digest.h"

#include <chrono>
#include <condition_variable>
#include <thread>
#include <unordered_set>
#include <zstd.h>

namespace zor {

namespace fs = std::filesystem;

namespace {

constexpr int kAttempts = 3;
constexpr int kIndexEvery = 50;

// Brings `part` from the `have` bytes it holds to the whole object of `size` bytes and
// hashes it on the way (the bytes already there first), so the file is never read back.
// On success `digest` is the hex digest of the whole file; else the error text.
std::string streamObject(Http& http, const std::string& path, const fs::path& part,
                         std::uint64_t have, std::uint64_t size,
                         const std::function<void(std::uint64_t)>& progress,
                         const std::atomic<bool>& cancel, std::string& digest) {
    platform::Sha256 hash;
    if (have > 0 && !hashFilePrefix(part, have, hash)) {
        // An unreadable leftover is fetched again from the start.
        progress(0 - have);
        platform::deleteFile(part);
        hash = platform::Sha256();
        have = 0;
    }
    if (have == size) {
        // Nothing to fetch, but an empty file still needs its download file.
        platform::File out;
        if (size == 0 && (!out.open(part, platform::File::Mode::Append) || !out.close()))
            return "не удалось записать файл загрузки";
        digest = hexDigest(hash);
        return std::string();
    }

    const std::string error = http.download(
        path, part, have, [&](const std::uint64_t& delta) { progress(delta); }, cancel, 0, &hash);
    if (error.empty()) digest = hexDigest(hash);
    return error;
}

// Unpacks zstd frames (skippable ones skipped) into a file, hashing what it writes. Refuses
// data that is not zstd, ends inside a frame, or would unpack to more than `size` bytes.
class Unpacker {
public:
    Unpacker(platform::File& out, std::uint64_t size)
        : out_(out), size_(size), buffer_(ZSTD_DStreamOutSize()) {}
    ~Unpacker() { ZSTD_freeDCtx(dctx_); }
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    bool feed(const char* data, std::size_t size) {
        ZSTD_inBuffer in{data, size, 0};
        bool full = true;
        while (in.pos < in.size || full) {
            ZSTD_outBuffer o{buffer_.data(), buffer_.size(), 0};
            const std::size_t left = ZSTD_decompressStream(dctx_, &o, &in);
            if (ZSTD_isError(left) || written_ + o.pos > size_) return false;
            if (o.pos > 0 && !out_.write(buffer_.data(), o.pos)) {
                diskError_ = true;
                return false;
            }
            hash_.update(buffer_.data(), o.pos);
            written_ += o.pos;
            frameOpen_ = left != 0;
            full = o.pos == o.size;
        }
        return true;
    }
    // True when every frame ended and the size is exact; `digest` is then the hex digest.
    bool finish(std::string& digest) {
        if (frameOpen_ || written_ != size_) return false;
        digest = hexDigest(hash_);
        return true;
    }
    bool diskError() const { return diskError_; }

private:
    platform::File& out_;
    const std::uint64_t size_;
    ZSTD_DCtx* dctx_ = ZSTD_createDCtx();
    std::vector<char> buffer_;
    platform::Sha256 hash_;
    std::uint64_t written_ = 0;
    bool frameOpen_ = false;
    bool diskError_ = false;
};

// A compressed object from a file or memory into `part`; the digest of what it holds.
enum class Unpacked { Ok, Refused, DiskError };
Unpacked unpackInto(const fs::path& part, std::uint64_t size, std::string& digest,
                    const std::function<bool(Unpacker&)>& feed) {
    platform::File out;
    if (!out.open(part, platform::File::Mode::Create)) return Unpacked::DiskError;
    Unpacker unpacker(out, size);
    const bool fed = feed(unpacker);
    if (!out.close() || unpacker.diskError()) return Unpacked::DiskError;
    return fed && unpacker.finish(digest) ? Unpacked::Ok : Unpacked::Refused;
}

bool unpackFile(const fs::path& from, Unpacker& unpacker) {
    platform::File in;
    if (!in.open(from, platform::File::Mode::ReadSequential)) return false;
    std::vector<char> buffer(ZSTD_DStreamInSize() * 8);
    for (;;) {
        const std::int64_t got = in.read(buffer.data(), buffer.size());
        if (got < 0) return false;
        if (got == 0) return true;
        if (!unpacker.feed(buffer.data(), static_cast<std::size_t>(got))) return false;
    }
}

// The statuses that say the compressed object is not on the server (an older release).
bool objectMissing(int status) { return status == 404 || status == 403 || status == 410; }

}  // namespace

bool hashFilePrefix(const fs::path& file, std::uint64_t length, platform::Sha256& hash) {
    if (length == 0) return true;
    platform::File in;
    if (!in.open(file, platform::File::Mode::ReadSequential)) return false;
    std::string buffer(std::min<std::uint64_t>(length, 1 << 20), '\0');
    while (length > 0) {
        const std::int64_t got =
            in.read(buffer.data(), std::min<std::uint64_t>(length, buffer.size()));
        if (got <= 0) return false;
        hash.update(buffer.data(), static_cast<std::size_t>(got));
        length -= static_cast<std::uint64_t>(got);
    }
    return true;
}

std::string hexDigest(platform::Sha256& hash) {
    const platform::Digest digest = hash.finish();
    return hexLower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

struct Patcher::FileQueue {
    const std::vector<ManifestFile>& list;
    InstallIndex& index;
    // Files the chunk stage already placed, and digests whose compressed object was refused.
    std::unordered_set<const ManifestFile*> placed;
    std::unordered_set<std::string> rawOnly;
    // False when the server has no compressed objects (a release published before them).
    bool compressed = true;
    std::size_t next = 0;
    std::mutex lock;  // next, firstError, index, busy
    std::condition_variable released;
    std::string firstError;
    // Digests being fetched: two release files with the same content share one download
    // file, so the second waits for the first instead of writing it at the same time.
    std::unordered_set<std::string> busy;

    // The next file, marked busy; nullptr when the list is done, cancelled or failed.
    const ManifestFile* take(const std::atomic<bool>& cancel) {
        std::unique_lock guard(lock);
        for (;;) {
            if (next >= list.size() || cancel || !firstError.empty()) return nullptr;
            const ManifestFile& candidate = list[next];
            if (placed.count(&candidate)) {
                ++next;
                continue;
            }
            if (!busy.count(candidate.sha256)) {
                busy.insert(candidate.sha256);
                ++next;
                return &candidate;
            }
            released.wait_for(guard, std::chrono::milliseconds(50));
        }
    }

    void release(const ManifestFile& file) {
        {
            std::lock_guard guard(lock);
            busy.erase(file.sha256);
        }
        released.notify_all();
    }

    bool tryCompressed(const ManifestFile& f) {
        if (!compressed || f.size == 0) return false;
        std::lock_guard guard(lock);
        return !rawOnly.count(f.sha256);
    }

    void refuseCompressed(const ManifestFile& f) {
        std::lock_guard guard(lock);
        rawOnly.insert(f.sha256);
    }

    // The first error wins; the other workers stop after their current file.
    void recordError(const std::string& error) {
        std::lock_guard guard(lock);
        if (firstError.empty()) firstError = error;
    }
};

std::string Patcher::objectPath(const Run& run, const ManifestFile& f) const {
    return run.basePath + "/" + run.release->objectsPrefix + f.sha256.substr(0, 2) + "/" + f.sha256;
}

ChunkUpdate::Setup Patcher::chunkSetup(const Run& run) {
    ChunkUpdate::Setup setup;
    setup.dl = run.stateFolder / "dl";
    setup.objectPath = [this, &run](const ManifestFile& f) { return objectPath(run, f); };
    setup.cancel = &cancelRequested;
    setup.downloaded = &bytesDownloaded;
    setup.retry = retryRule(kAttempts, options.fileRetryMs);
    return setup;
}

std::vector<fs::path> Patcher::oldFilesOf(const Run& run, const std::vector<ManifestFile>& list) {
    std::vector<fs::path> old;
    for (const ManifestFile& f : list) old.push_back(gameFilePath(run.gameFolder, f.path));
    for (const std::string& path : run.leaving) old.push_back(gameFilePath(run.gameFolder, path));
    return old;
}

bool Patcher::compressedObjectsServed(Http& http, const Run& run,
                                      const std::vector<ManifestFile>& list,
                                      std::uint64_t& travelled) {
    // One byte of the first file's compressed object says whether the release has them.
    for (const ManifestFile& f : list) {
        if (f.size == 0) continue;
        HttpReader reader;
        reader.cancel = &cancelRequested;
        int status = 0;
        reader.begin = [&](int s) {
            status = s;
            return true;
        };
        reader.write = [&](const char*, std::size_t size) {
            travelled += size;
            return true;
        };
        http.request("GET", compressedObjectPath(objectPath(run, f)), {}, "Range: bytes=0-0\r\n",
                     &reader);
        return !objectMissing(status);
    }
    return false;
}

bool Patcher::planChunks(const Run& run, Http& http, const std::vector<ManifestFile>& list,
                         ChunkUpdate& chunks, bool countTables) {
    std::uint64_t probe = 0;
    const bool compressed = compressedObjectsServed(http, run, list, probe);
    if (countTables) bytesDownloaded += probe;
    std::vector<const ManifestFile*> files;
    for (const ManifestFile& f : list) files.push_back(&f);
    if (compressed && !chunks.plan(http, files, oldFilesOf(run, list))) return compressed;
    if (countTables) bytesDownloaded += chunks.tableBytesFetched();
    std::unordered_set<const ManifestFile*> planned;
    for (const ManifestFile* f : chunks.planned()) planned.insert(f);
    std::uint64_t whole = 0;
    for (const ManifestFile& f : list)
        if (!planned.count(&f)) whole += f.size;
    // Files fetched whole are counted at their raw size: their compressed size is known only
    // once they arrive, and is rarely more.
    downloadIsUpperBound = compressed && whole > 0;
    // A check's tables are kept for the run that follows: it does not fetch them again.
    bytesToDownload =
        chunks.bytesToFetch() - (countTables ? 0 : chunks.tableBytesFetched()) + whole + probe;
    return compressed;
}

std::string Patcher::downloadFiles(const Run& run, const std::vector<ManifestFile>& list,
                                   InstallIndex& index) {
    std::vector<std::unique_ptr<Http>> connections;
    std::vector<Http*> links;
    for (int i = 0; i < 4; ++i) {
        connections.push_back(std::make_unique<Http>(run.origin, run.pin, options.http));
        links.push_back(connections.back().get());
    }
    FileQueue queue{list, index};
    IndexWriter writer(
        run.indexFile,
        [&] {
            std::lock_guard guard(queue.lock);
            return indexText(queue.index);
        },
        std::chrono::milliseconds(options.indexSpacingMs));

    // Big files are rebuilt from chunks first, while every old file they may take chunks
    // from is still there: nothing is replaced until all of them are built.
    ChunkUpdate chunks(chunkSetup(run));
    queue.compressed = planChunks(run, *links[0], list, chunks, true);
    if (cancelRequested) return transport::kCancelledText;
    if (!chunks.planned().empty()) setCurrentItem("сборка файлов из частей");
    if (std::string error = chunks.build(links); !error.empty()) return error;
    for (const ManifestFile* f : chunks.refused()) queue.rawOnly.insert(f->sha256);
    for (const ManifestFile* f : chunks.planned()) {
        if (std::string error = placeFile(run, *f, chunks.builtFile(*f), queue, writer);
            !error.empty())
            return error;
        queue.placed.insert(f);
    }

    std::vector<std::thread> workers;
    for (Http* http : links)
        workers.emplace_back([&, http] { fileWorker(*http, run, queue, writer); });
    for (std::thread& t : workers) t.join();
    return queue.firstError;
}

void Patcher::fileWorker(Http& http, const Run& run, FileQueue& queue, IndexWriter& writer) {
    const fs::path dl = run.stateFolder / "dl";
    while (const ManifestFile* file = queue.take(cancelRequested)) {
        setCurrentItem(file->path);
        const fs::path part = dl / (file->sha256 + ".part");
        std::string error;
        bool fetched = false;
        if (queue.tryCompressed(*file)) {
            switch (fetchCompressed(http, run, *file, part, error)) {
            case Compressed::Done: fetched = true; break;
            case Compressed::Missing: break;
            case Compressed::Refused: queue.refuseCompressed(*file); break;
            case Compressed::Failed: fetched = true; break;
            }
        }
        if (!fetched) error = fetchFile(http, run, *file, part);
        if (error.empty()) error = placeFile(run, *file, part, queue, writer);
        queue.release(*file);
        if (error.empty()) continue;
        if (!cancelRequested) queue.recordError(error);
        break;
    }
}

Patcher::Compressed Patcher::fetchCompressed(Http& http, const Run& run, const ManifestFile& f,
                                             const fs::path& part, std::string& error) {
    const std::string path = compressedObjectPath(objectPath(run, f));
    const fs::path packed = run.stateFolder / "dl" / (f.sha256 + ".zst");
    Compressed result = Compressed::Failed;
    std::uint64_t travelled = 0;
    retry(retryRule(kAttempts, options.fileRetryMs), [&](int) {
        std::string digest;
        Unpacked unpacked = Unpacked::Refused;
        if (f.size < chunk::kChunkedFileSize) {
            // Small files come whole into memory: one request, nothing resumed.
            HttpReply reply = http.get(path, &cancelRequested);
            if (objectMissing(reply.status)) {
                result = Compressed::Missing;
                return Try::Done;
            }
            if (reply.status != 200) {
                error = reply.status == 0 ? reply.error : "HTTP " + std::to_string(reply.status);
                return Try::AfterPause;
            }
            travelled = reply.body.size();
            bytesDownloaded += travelled;
            unpacked = unpackInto(part, f.size, digest, [&](Unpacker& u) {
                return u.feed(reply.body.data(), reply.body.size());
            });
        } else {
            // Big ones into the download folder first, so a broken transfer resumes.
            const auto meta = platform::fileMeta(packed);
            const std::uint64_t have = meta ? meta->size : 0;
            bytesDownloaded += have;
            std::atomic<std::uint64_t> tally{have};
            error = http.download(
                path, packed, have,
                [&](const std::uint64_t& delta) {
                    bytesDownloaded += delta;
                    tally += delta;
                },
                cancelRequested);
            travelled = tally;
            if (error.rfind("HTTP 4", 0) == 0) {
                bytesDownloaded -= tally;
                platform::deleteFile(packed);
                result = Compressed::Missing;
                return Try::Done;
            }
            if (!error.empty()) {
                bytesDownloaded -= tally;
                return Try::AfterPause;
            }
            unpacked = unpackInto(part, f.size, digest,
                                  [&](Unpacker& u) { return unpackFile(packed, u); });
            platform::deleteFile(packed);
        }
        if (unpacked == Unpacked::DiskError) {
            error = "ошибка записи на диск: " + f.path;
            return Try::Done;
        }
        // What travelled replaces the raw size the total counted.
        bytesToDownload += travelled;
        bytesToDownload -= f.size;
        if (unpacked == Unpacked::Ok && digest == f.sha256) {
            error.clear();
            result = Compressed::Done;
        } else {
            // Kept in the total: those bytes did travel, and the raw object follows.
            bytesToDownload += f.size;
            platform::deleteFile(part);
            result = Compressed::Refused;
        }
        return Try::Done;
    });
    if (result != Compressed::Failed) error.clear();
    if (result == Compressed::Failed && error.empty()) error = transport::kCancelledText;
    return result;
}

std::string Patcher::fetchFile(Http& http, const Run& run, const ManifestFile& f,
                               const fs::path& part) {
    const std::string path = objectPath(run, f);
    std::string error;
    retry(retryRule(kAttempts, options.fileRetryMs), [&](int) {
        const auto meta = platform::fileMeta(part);
        std::uint64_t have = meta ? meta->size : 0;
        if (have > f.size) {
            platform::deleteFile(part);
            have = 0;
        }
        bytesDownloaded += have;
        std::atomic<std::uint64_t> tally{have};
        std::string digest;
        error = streamObject(
            http, path, part, have, f.size,
            [&](std::uint64_t delta) {
                bytesDownloaded += delta;
                tally += delta;
            },
            cancelRequested, digest);
        if (!error.empty()) {
            bytesDownloaded -= tally;
            return Try::AfterPause;
        }
        if (digest == f.sha256) return Try::Done;
        bytesDownloaded -= tally;
        platform::deleteFile(part);
        error = "файл повреждён при загрузке: " + f.path;
        return Try::AtOnce;
    });
    return error;
}

std::string Patcher::placeFile(const Run& run, const ManifestFile& f, const fs::path& part,
                               FileQueue& queue, IndexWriter& writer) {
    const fs::path target = gameFilePath(run.gameFolder, f.path);
    // Folders are made only when the move says they are missing: most already exist.
    int code = platform::moveFile(part, target);
    if (code != 0 && ensureFolder(target.parent_path())) code = platform::moveFile(part, target);
    if (code != 0) return "не удалось заменить " + f.path + " (игра запущена?)";
    IndexEntry entry;
    entry.sha256 = f.sha256;
    if (const auto meta = platform::fileMeta(target)) {
        entry.size = meta->size;
        entry.writeTime = meta->writeTime;
    }
    std::lock_guard guard(queue.lock);
    queue.index[f.path] = std::move(entry);
    if (++itemsDone % kIndexEvery == 0) writer.due();
    return std::string();
}

}  // namespace zor
