// Parts an interrupted first installation left partly downloaded. Once less than half of
// the release is missing the run works file by file and would never touch them again: each
// is either finished (when its missing bytes are fewer than its files') or deleted.
#include "patcher/part_leftovers.h"

#include "patcher/part_plan.h"
#include "patcher/patcher_run.h"
#include "platform/file_meta.h"
#include "storage/whole_file.h"

#include <system_error>

namespace zor {

namespace fs = std::filesystem;

fs::path partFileOf(const fs::path& stateFolder, int n) {
    return stateFolder / "dl" / ("part-" + std::to_string(n) + ".part");
}

std::uint64_t partBytesOnDisk(const fs::path& partFile, std::uint64_t size) {
    std::string stored;
    if (!readWholeFile(planFileOf(partFile), stored)) {
        // Without a plan only the part file is resumed.
        const auto meta = platform::fileMeta(partFile);
        return meta && meta->size <= size ? meta->size : 0;
    }
    const std::optional<PartPlan> plan = reusablePlan(stored, size);
    if (!plan) return 0;
    std::uint64_t sum = 0;
    for (int k = 0; k < kPartRanges; ++k) {
        const auto meta = platform::fileMeta(rangeFileOf(partFile, k));
        if (meta && meta->size <= rangeFileLimit(*plan, k)) sum += meta->size;
    }
    return sum;
}

void deletePartDownload(const fs::path& partFile) {
    for (int k = 0; k < kPartRanges; ++k) platform::deleteFile(rangeFileOf(partFile, k));
    platform::deleteFile(planFileOf(partFile));
}

bool finishingPartIsCheaper(const ManifestPart& part, std::uint64_t onDisk,
                            std::uint64_t filesBytes) {
    if (onDisk == 0 || onDisk > part.size) return false;
    const std::uint64_t missing = part.size - onDisk;
    return missing == 0 || missing < std::min(part.rawSize, filesBytes);
}

void emptyDownloadFolder(const fs::path& stateFolder) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(stateFolder / "dl", error)) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

Patcher::Leftovers Patcher::settleLeftoverParts(const Run& run, std::uint64_t filesBytes,
                                                bool firstInstall, InstallIndex& index) {
    const Manifest& release = *run.release;
    const int count = static_cast<int>(release.parts.size());
    std::set<int> unpacked = unpackedParts(run.stateFolder, release);
    std::vector<int> toFinish;
    std::uint64_t missing = 0;
    for (int n = 1; n <= count; ++n) {
        if (unpacked.count(n)) continue;
        const ManifestPart& part = release.parts[n - 1];
        const fs::path partFile = partFileOf(run.stateFolder, n);
        // Parts belong to a first installation; a folder with a version never uses them.
        const std::uint64_t onDisk = firstInstall ? partBytesOnDisk(partFile, part.size) : 0;
        if (finishingPartIsCheaper(part, onDisk, filesBytes)) {
            toFinish.push_back(n);
            missing += part.size - onDisk;
        } else {
            deletePartDownload(partFile);
        }
    }
    if (toFinish.empty()) return Leftovers::None;
    // The part files grow on top of what the files need.
    if (auto available = freeBytes(run.stateFolder);
        available && *available < filesBytes + filesBytes / 20 + missing) {
        for (int n : toFinish) deletePartDownload(partFileOf(run.stateFolder, n));
        return Leftovers::None;
    }

    phase = RunPhase::Downloading;
    packsMode = 1;
    itemsTotal = count;
    itemsDone = static_cast<std::int32_t>(unpacked.size());
    partsFetched = static_cast<std::int32_t>(unpacked.size());
    std::uint64_t partBytes = 0;
    for (int n : toFinish) partBytes += release.parts[n - 1].size;
    bytesToDownload = partBytes;
    bytesDownloaded = 0;

    PartConnections connections(run.origin, run.pin, options.http);
    recordingUnpacked(run, index, [&](const UnpackedFile& onFile) {
        for (int n : toFinish) {
            if (cancelRequested) break;
            // One attempt: the files of a part that fails or arrives wrong (deleted then)
            // are left to the file workers.
            const fs::path partFile = partFileOf(run.stateFolder, n);
            if (fetchCheckedPart(connections, run, n, partFile, 1).empty())
                unpackPart(run.gameFolder, release, n, partFile, onFile, unpacked);
        }
        return true;
    });
    if (cancelRequested) {
        fail(transport::kCancelledText);
        return Leftovers::Cancelled;
    }
    return Leftovers::Recheck;
}

}  // namespace zor
