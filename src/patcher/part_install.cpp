// A first installation from packed parts: part n + 1 downloads while part n unpacks, and
// every unpacked part is recorded in packs.json so an interruption costs one part at most.
#include "pack/extract.h"
#include "patcher/part_leftovers.h"
#include "patcher/patcher_run.h"
#include "platform/file_meta.h"

#include <algorithm>
#include <set>

namespace zor {

namespace fs = std::filesystem;

namespace {

// Bytes a first installation of the `todo` parts needs on disk: their files, and two part
// files at once (one unpacking while the next downloads).
std::uint64_t spaceForParts(const Manifest& release, const std::vector<int>& todo) {
    std::uint64_t rawSum = 0;
    std::uint64_t largest = 0;
    for (int n : todo) {
        rawSum += release.parts[n - 1].rawSize;
        largest = std::max(largest, release.parts[n - 1].size);
    }
    return rawSum + largest * std::min<std::uint64_t>(todo.size(), 2);
}

}  // namespace

// Keeps only recorded numbers that name a part of this release, 1 to parts.size(); any other
// number read back is dropped rather than taken as unpacked.
std::set<int> unpackedParts(const fs::path& stateFolder, const Manifest& release) {
    const int count = static_cast<int>(release.parts.size());
    std::set<int> unpacked;
    for (int n : readPacksState(stateFolder, release.packsBase))
        if (n >= 1 && n <= count) unpacked.insert(n);
    return unpacked;
}

std::string Patcher::fetchCheckedPart(PartConnections& connections, const Run& run, int n,
                                      const fs::path& partFile, int attempts) {
    const ManifestPart& part = run.release->parts[n - 1];
    std::string error;
    retry(retryRule(attempts, 0), [&](int) {
        // A cancel ends the loop with the previous try's error, which may be empty; callers test
        // cancelRequested themselves.
        if (cancelRequested) return Try::Done;
        const std::uint64_t before = bytesDownloaded;
        std::string digest;
        error =
            fetchPart(connections, run.basePath + "/" + part.file, partFile, part.size, &digest);
        // fetchPart has retried its ranges already.
        if (!error.empty()) return Try::Done;
        if (digest == part.sha256) {
            // partsFetched counts only parts whose digest matched and that arrived without a
            // cancel.
            if (!cancelRequested) ++partsFetched;
            return Try::Done;
        }
        // The deleted part file makes the next try draw a new plan.
        platform::deleteFile(partFile);
        // Takes back the bytes the rejected copy added to progress, so the next try does not count
        // them twice.
        bytesDownloaded = before;
        error = "часть " + std::to_string(n) + " повреждена при загрузке";
        return Try::AtOnce;
    });
    return error;
}

std::string Patcher::unpackPart(const fs::path& gameFolder, const Manifest& release, int n,
                                const fs::path& partFile, const UnpackedFile& onFile,
                                std::set<int>& unpacked) {
    setCurrentItem("распаковка части " + std::to_string(n) + " из " +
                   std::to_string(release.parts.size()));
    std::atomic<std::uint64_t> written{0};
    std::string error = extractPart(
        partFile,
        [&](const std::string& path) {
            return isSafePartPath(path) ? gameFilePath(gameFolder, path) : fs::path();
        },
        [&](const PackedFile& file, const fs::path& target) {
            // A target whose metadata cannot be read is recorded with size and write time 0.
            const auto meta = platform::fileMeta(target).value_or(platform::FileMeta{});
            onFile(file.path, meta.size, meta.writeTime, file.sha256);
        },
        cancelRequested, written);
    setCurrentItem({});
    if (!error.empty()) return error;
    // The part enters packs.json only after extraction succeeded, so an interruption before this
    // point makes a later run fetch and unpack it again.
    platform::deleteFile(partFile);
    unpacked.insert(n);
    writePacksState(stateFolderOf(gameFolder), release.packsBase, unpacked);
    itemsDone = static_cast<std::int32_t>(unpacked.size());
    return std::string();
}

bool Patcher::installParts(const Run& run, const UnpackedFile& onFile) {
    const Manifest& release = *run.release;
    std::set<int> unpacked = unpackedParts(run.stateFolder, release);
    std::vector<int> todo;
    for (int n = 1; n <= static_cast<int>(release.parts.size()); ++n)
        if (!unpacked.count(n)) todo.push_back(n);
    const std::uint64_t need = spaceForParts(release, todo);
    // When free space is unknown the check is skipped.
    if (auto available = freeBytes(run.stateFolder); available && *available < need) {
        fail(lowSpaceText(need, *available));
        return false;
    }
    phase = RunPhase::Downloading;
    // Starts at the parts already unpacked, so progress covers the whole release.
    partsFetched = static_cast<std::int32_t>(unpacked.size());

    PartConnections connections(run.origin, run.pin, options.http);
    std::string downloadError;
    std::string unpackError;
    std::thread unpacker;
    // Part n downloads on this thread while the unpacker still unpacks part n − 1. Joining before
    // a new unpacker starts keeps one unpack at a time and at most two part files on disk, as
    // spaceForParts assumes.
    for (int n : todo) {
        const fs::path partFile = partFileOf(run.stateFolder, n);
        downloadError = fetchCheckedPart(connections, run, n, partFile, 2);
        if (unpacker.joinable()) unpacker.join();
        // A failed download or unpack stops the loop before another unpacker starts, so a part
        // that failed its download is never unpacked.
        if (cancelRequested || !downloadError.empty() || !unpackError.empty()) break;
        // n and partFile are copied because the loop moves on; unpackError is read only after a
        // join.
        unpacker = std::thread([&, n, partFile] {
            std::string error = unpackPart(run.gameFolder, release, n, partFile, onFile, unpacked);
            if (!error.empty()) unpackError = error;
        });
    }
    if (unpacker.joinable()) unpacker.join();
    setCurrentItem({});

    if (cancelRequested) {
        fail(transport::kCancelledText);
        return false;
    }
    if (!downloadError.empty() || !unpackError.empty()) {
        fail(!downloadError.empty() ? downloadError : unpackError);
        return false;
    }
    return true;
}

}  // namespace zor
