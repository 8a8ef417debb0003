// The four file workers: each fetches release files by digest into a resumable ".part"
// file in the state folder, verifies it, and only then moves it over the game file, so a
// game file is always either the old one or the complete new one.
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

    // The first error wins; the other workers stop after their current file.
    void recordError(const std::string& error) {
        std::lock_guard guard(lock);
        if (firstError.empty()) firstError = error;
    }
};

std::string Patcher::downloadFiles(const Run& run, const std::vector<ManifestFile>& list,
                                   InstallIndex& index) {
    FileQueue queue{list, index};
    IndexWriter writer(
        run.indexFile,
        [&] {
            std::lock_guard guard(queue.lock);
            return indexText(queue.index);
        },
        std::chrono::milliseconds(options.indexSpacingMs));
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) workers.emplace_back([&] { fileWorker(run, queue, writer); });
    for (std::thread& t : workers) t.join();
    return queue.firstError;
}

void Patcher::fileWorker(const Run& run, FileQueue& queue, IndexWriter& writer) {
    Http http(run.origin, run.pin, options.http);
    const fs::path dl = run.stateFolder / "dl";
    while (const ManifestFile* file = queue.take(cancelRequested)) {
        setCurrentItem(file->path);
        const fs::path part = dl / (file->sha256 + ".part");
        std::string error = fetchFile(http, run, *file, part);
        if (error.empty()) error = placeFile(run, *file, part, queue, writer);
        queue.release(*file);
        if (error.empty()) continue;
        if (!cancelRequested) queue.recordError(error);
        break;
    }
}

std::string Patcher::fetchFile(Http& http, const Run& run, const ManifestFile& f,
                               const fs::path& part) {
    const std::string path =
        run.basePath + "/" + run.release->objectsPrefix + f.sha256.substr(0, 2) + "/" + f.sha256;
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
