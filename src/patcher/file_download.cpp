// The four file workers: each fetches release files by digest into a resumable ".part"
// file in the state folder, verifies it, and only then moves it over the game file, so a
// game file is always either the old one or the complete new one.
#include "patcher/index_writer.h"
#include "patcher/patcher_run.h"
#include "platform/file.h"
#include "platform/file_meta.h"
#include "platform/sha256.h"
#include "storage/files.h"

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

struct FileQueue {
    const std::vector<ManifestFile>& list;
    std::size_t next = 0;
    std::mutex lock;  // next, firstError, index, busy
    std::condition_variable released;
    std::string firstError;
    InstallIndex& index;
    // Digests being fetched: two release files with the same content share one download
    // file, so the second waits for the first instead of writing it at the same time.
    std::unordered_set<std::string> busy;
};

}  // namespace

bool hashFilePrefix(const fs::path& file, std::uint64_t length, platform::Sha256& hash) {
    if (length == 0) return true;
    platform::File in;
    if (!in.open(file, platform::File::Mode::ReadSequential)) return false;
    std::string buffer(std::min<std::uint64_t>(length, 1 << 20), '\0');
    while (length > 0) {
        const std::int64_t got = in.read(buffer.data(), std::min<std::uint64_t>(length, buffer.size()));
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

std::string Patcher::downloadFiles(const Run& run, const std::vector<ManifestFile>& list,
                                   InstallIndex& index) {
    FileQueue queue{list, 0, {}, {}, {}, index, {}};
    IndexWriter writer(
        run.indexFile,
        [&] {
            std::lock_guard guard(queue.lock);
            return indexText(queue.index);
        },
        std::chrono::milliseconds(options.indexSpacingMs));
    const fs::path dl = run.stateFolder / "dl";

    auto take = [&](const ManifestFile*& file) {
        std::unique_lock guard(queue.lock);
        for (;;) {
            if (queue.next >= list.size() || cancelRequested || !queue.firstError.empty())
                return false;
            const ManifestFile& candidate = list[queue.next];
            if (!queue.busy.count(candidate.sha256)) {
                queue.busy.insert(candidate.sha256);
                ++queue.next;
                file = &candidate;
                return true;
            }
            queue.released.wait_for(guard, std::chrono::milliseconds(50));
        }
    };
    auto release = [&](const ManifestFile& file) {
        {
            std::lock_guard guard(queue.lock);
            queue.busy.erase(file.sha256);
        }
        queue.released.notify_all();
    };

    // Fetches one file into its download file; empty when it is there and verified.
    auto fetch = [&](Http& http, const ManifestFile& f, const fs::path& part) {
        const std::string path =
            run.basePath + "/" + run.release->objectsPrefix + f.sha256.substr(0, 2) + "/" + f.sha256;
        std::string error;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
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
                if (cancelRequested) return error;
                pause(std::uint64_t{options.fileRetryMs} * (attempt + 1));
                continue;
            }
            if (digest == f.sha256) return std::string();
            bytesDownloaded -= tally;
            platform::deleteFile(part);
            error = "файл повреждён при загрузке: " + f.path;
        }
        return error;
    };

    auto place = [&](const ManifestFile& f, const fs::path& part) {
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
    };

    auto worker = [&] {
        Http http(run.origin, run.pin, options.http);
        const ManifestFile* file = nullptr;
        while (take(file)) {
            setCurrentItem(file->path);
            const fs::path part = dl / (file->sha256 + ".part");
            std::string error = fetch(http, *file, part);
            if (error.empty()) error = place(*file, part);
            release(*file);
            if (error.empty()) continue;
            if (!cancelRequested) {
                std::lock_guard guard(queue.lock);
                if (queue.firstError.empty()) queue.firstError = error;
            }
            break;
        }
    };

    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) workers.emplace_back(worker);
    for (std::thread& t : workers) t.join();
    return queue.firstError;
}

}  // namespace zor
