/*
 * Sorts every manifest file into download, hash or nothing to do, without reading contents when
 * the install index can vouch for a file. compareFolder checks only metadata against the manifest
 * and index, and splits large manifests into two halves on two threads; the halves' results are
 * appended in order, so both lists keep manifest order. hashQueuedFiles then works through the
 * hash queue that compareFolder produced, on one or two threads sharing an atomic counter.
 * Afterwards, on the calling thread alone, it records digests in the index and appends mismatched
 * or unreadable files to the download list.
 */
#include "patcher/folder_check.h"

#include "platform/file_meta.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace zor {

namespace {

// Checks the half-open range [from, to) in a fixed order. A missing file is downloaded. A
// presence-only file that exists is done. A size mismatch is downloaded with no hashing. A file
// whose index entry is absent or stale goes to the hash queue. A file whose fresh entry holds the
// wrong digest is downloaded.
FolderCheck compareRange(const std::filesystem::path& gameFolder, const Manifest& manifest,
                         const InstallIndex& index, std::size_t from, std::size_t to) {
    FolderCheck check;
    for (std::size_t i = from; i < to; ++i) {
        const ManifestFile& f = manifest.files[i];
        const auto meta = platform::fileMeta(gameFilePath(gameFolder, f.path));
        if (!meta) {
            check.download.push_back(i);
            continue;
        }
        if (f.presenceOnly) continue;
        if (meta->size != f.size) {
            check.download.push_back(i);
            continue;
        }
        auto entry = index.find(f.path);
        // The recorded digest is trusted only while both size and write time still match what was
        // recorded; any change forces a rehash.
        if (entry == index.end() || entry->second.size != meta->size ||
            entry->second.writeTime != meta->writeTime) {
            check.hash.push_back(i);
            check.bytesToHash += f.size;
        } else if (entry->second.sha256 != f.sha256) {
            check.download.push_back(i);
        }
    }
    return check;
}

}  // namespace

FolderCheck compareFolder(const std::filesystem::path& gameFolder, const Manifest& manifest,
                          const InstallIndex& index) {
    // A large game is mostly file lookups: two halves at once, joined in manifest order.
    const std::size_t count = manifest.files.size();
    // With 5000 files, the helper checks 2500..4999 and this thread checks 0..2499, so appending
    // the helper's lists after the first half's keeps manifest order.
    if (count < 4096) return compareRange(gameFolder, manifest, index, 0, count);
    FolderCheck second;
    // Captures by reference; `second` is read only after join, so no lock is needed.
    std::thread helper(
        [&] { second = compareRange(gameFolder, manifest, index, count / 2, count); });
    FolderCheck check = compareRange(gameFolder, manifest, index, 0, count / 2);
    helper.join();
    check.download.insert(check.download.end(), second.download.begin(), second.download.end());
    check.hash.insert(check.hash.end(), second.hash.begin(), second.hash.end());
    check.bytesToHash += second.bytesToHash;
    return check;
}

namespace {

// Calls to the hooks from both hashing threads, one at a time.
struct SharedHooks {
    // The mutex also serializes onFile calls from the worker lambda, not just progress.
    const HashHooks& hooks;
    std::mutex lock;

    // Trampoline for ByteProgress: the context pointer carries the SharedHooks, and each report
    // takes the lock before calling the user's hook.
    static void progress(void* ctx, std::uint64_t bytes) {
        auto* shared = static_cast<SharedHooks*>(ctx);
        std::lock_guard guard(shared->lock);
        shared->hooks.progress(bytes);
    }
};

struct Hashed {
    bool done = false;  // taken and finished before any cancel
    // Whether sha256OfFile succeeded; an unreadable file is marked for download, not recorded.
    bool read = false;
    IndexEntry entry;
};

}  // namespace

bool hashQueuedFiles(const std::filesystem::path& gameFolder, const Manifest& manifest,
                     FolderCheck& check, InstallIndex& index, const HashHooks& hooks) {
    SharedHooks shared{hooks, {}};
    ByteProgress progress;
    // With no progress hook, progress stays empty and hashing reports nothing.
    if (hooks.progress) progress = {SharedHooks::progress, &shared};
    std::vector<Hashed> results(check.hash.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> cancelled{false};
    auto work = [&] {
        // The atomic post-increment hands each queue index to exactly one thread; an index past
        // the end ends that thread's loop.
        for (std::size_t k = next++; k < results.size(); k = next++) {
            // Cancel is tested before a file is taken, so a file already being hashed finishes,
            // and later entries stay not done.
            if (hooks.cancel && hooks.cancel->load()) {
                cancelled = true;
                return;
            }
            const ManifestFile& f = manifest.files[check.hash[k]];
            if (hooks.onFile) {
                std::lock_guard guard(shared.lock);
                hooks.onFile(f.path);
            }
            std::filesystem::path target = gameFilePath(gameFolder, f.path);
            Hashed& result = results[k];
            // Metadata is read before hashing; if it cannot be read, size and write time stay 0.
            if (const auto meta = platform::fileMeta(target)) {
                result.entry.size = meta->size;
                result.entry.writeTime = meta->writeTime;
            }
            result.read = sha256OfFile(target, result.entry.sha256, progress);
            result.done = true;
        }
    };
    // Hashing is bound by the processor: a second file at a time uses a second core.
    std::thread helper;
    // Even with threads above 2, at most one helper runs, so at most two files are hashed at once.
    if (hooks.threads > 1 && results.size() > 1) helper = std::thread(work);
    work();
    if (helper.joinable()) helper.join();

    // Recorded in queue order, whatever order the threads finished in.
    for (std::size_t k = 0; k < results.size(); ++k) {
        // Entries never taken because of a cancel are neither recorded nor marked.
        if (!results[k].done) continue;
        const ManifestFile& f = manifest.files[check.hash[k]];
        if (!results[k].read) {
            check.download.push_back(check.hash[k]);
            continue;
        }
        const bool same = results[k].entry.sha256 == f.sha256;
        // A mismatched digest is still recorded, so the next compareFolder sees fresh metadata
        // with the wrong digest and marks the file for download without hashing it again.
        index[f.path] = std::move(results[k].entry);
        if (!same) check.download.push_back(check.hash[k]);
    }
    return !cancelled;
}

}  // namespace zor
