#include "patcher/patcher.h"

#include "patcher/folder_check.h"
#include "patcher/index_writer.h"
#include "patcher/part_leftovers.h"
#include "patcher/patcher_run.h"
#include "platform/file_meta.h"
#include "platform/system.h"
#include "pack/extract.h"
#include "storage/files.h"
#include "storage/size_text.h"

#include <chrono>
#include <future>
#include <set>
#include <unordered_set>

namespace zor {

namespace fs = std::filesystem;

Patcher::~Patcher() {
    cancelRequested = true;
    wait();
}

void Patcher::wait() {
    if (worker_.joinable()) worker_.join();
}

void Patcher::start(fs::path gameFolder, std::string cdnUrl, std::string pin, bool install,
                    bool fullCheck) {
    int now = phase.load();
    if (now == kPhaseManifest || now == kPhaseChecking || now == kPhaseWorking) return;
    wait();
    cancelRequested = false;
    resetCounters();
    partsInstalled_ = false;
    {
        std::lock_guard guard(lock);
        errorText.clear();
        currentItem.clear();
    }
    phase = kPhaseManifest;
    worker_ = std::thread([this, gameFolder = std::move(gameFolder), cdnUrl = std::move(cdnUrl),
                           pin = std::move(pin), install, fullCheck] {
        run(gameFolder, cdnUrl, pin, install, fullCheck);
    });
}

void Patcher::resetCounters() {
    bytesChecked = 0;
    bytesToCheck = 0;
    bytesDownloaded = 0;
    bytesToDownload = 0;
    itemsTotal = 0;
    itemsDone = 0;
    packsMode = 0;
}

Patcher::Texts Patcher::texts() const {
    std::lock_guard guard(lock);
    return Texts{errorText, currentItem, installedVersion, removedFiles};
}

Manifest Patcher::manifestCopy() const {
    std::lock_guard guard(lock);
    return manifest;
}

void Patcher::fail(const std::string& text) {
    {
        std::lock_guard guard(lock);
        errorText = text;
        currentItem.clear();
    }
    phase = kPhaseFailed;
}

void Patcher::setCurrentItem(const std::string& text) {
    std::lock_guard guard(lock);
    currentItem = text;
}

bool Patcher::pause(std::uint64_t ms) {
    // Short steps, so a cancel (or closing the launcher) does not wait out a long back-off.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (cancelRequested) return false;
        auto left = until - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            left, std::chrono::milliseconds(20)));
    }
    return !cancelRequested;
}

std::optional<std::uint64_t> Patcher::freeBytes(const fs::path& path) const {
    return options.freeSpace ? options.freeSpace(path) : platform::freeSpace(path);
}

std::string lowSpaceText(std::uint64_t need, std::uint64_t available) {
    return "мало места на диске: нужно " + formatSize(need) + ", свободно " + formatSize(available);
}

bool Patcher::recordingUnpacked(const Run& run, InstallIndex& index,
                                const std::function<bool(const UnpackedFile&)>& work) {
    bool result = false;
    {
        std::mutex recorderLock;
        int recorded = 0;
        IndexWriter writer(
            run.indexFile,
            [&] {
                std::lock_guard guard(recorderLock);
                return indexText(index);
            },
            std::chrono::milliseconds(options.indexSpacingMs));
        result = work([&](const std::string& path, std::uint64_t size, std::uint64_t writeTime,
                          const std::string& sha256) {
            std::lock_guard guard(recorderLock);
            index[path] = IndexEntry{size, writeTime, sha256};
            if (++recorded % 300 == 0) writer.due();
        });
    }
    writeIndex(run.indexFile, index);
    return result;
}

bool Patcher::fetchManifest(const BaseUrl& base, const std::string& pin, std::string& body) {
    Http http(base.origin, pin, options.http);
    HttpReply reply;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (cancelRequested) break;
        reply = http.get(base.basePath + "/manifest.json");
        if (reply.status == 200) break;
        pause(std::uint64_t{options.manifestRetryMs} * attempt);
    }
    if (reply.status == 200) {
        body = std::move(reply.body);
        return true;
    }
    if (cancelRequested)
        fail(kCancelledText);
    else if (reply.status != 0)
        fail("манифест недоступен (HTTP " + std::to_string(reply.status) + ")");
    else
        fail(reply.error.empty() ? std::string("манифест недоступен") : reply.error);
    return false;
}

void Patcher::removeFilesThatLeft(const fs::path& gameFolder, const Manifest& release,
                                  InstallIndex& index) {
    std::unordered_set<std::string> paths;
    for (const ManifestFile& f : release.files) paths.insert(f.path);
    for (auto it = index.begin(); it != index.end();) {
        if (paths.count(it->first)) {
            ++it;
            continue;
        }
        // A damaged or foreign index must never make us delete outside the game folder:
        // such an entry was never ours and just leaves the index.
        if (isSafePartPath(it->first)) {
            int code = platform::deleteFile(gameFilePath(gameFolder, it->first));
            std::lock_guard guard(lock);
            removedFiles.push_back(code == 0 ? it->first
                                             : it->first + " (не удалён: " + std::to_string(code) + ")");
        }
        it = index.erase(it);
    }
}

void Patcher::run(fs::path gameFolder, std::string cdnUrl, std::string pin, bool install,
                  bool fullCheck) {
    BaseUrl base = splitBaseUrl(cdnUrl);
    // The index is read while the manifest downloads and parses: for a large game each takes
    // a good part of the start-up check.
    std::future<InstallIndex> storedIndex;
    if (!fullCheck)
        storedIndex = std::async(std::launch::async,
                                 [file = indexPathOf(stateFolderOf(gameFolder))] { return readIndex(file); });
    std::string body;
    if (!fetchManifest(base, pin, body)) return;
    ManifestResult parsed = parseManifest(body);
    body = std::string();
    if (!parsed.error.empty()) {
        fail(parsed.error);
        return;
    }
    {
        std::lock_guard guard(lock);
        manifest = std::move(parsed.manifest);
    }
    // Read without the lock: only this thread ever changes it, and not until the next run.
    const Manifest& release = manifest;

    Run ctx{base.origin, base.basePath, pin, gameFolder, stateFolderOf(gameFolder), {}, &release};
    ctx.indexFile = indexPathOf(ctx.stateFolder);
    ensureFolder(ctx.stateFolder / "dl");
    InstallIndex index = fullCheck ? InstallIndex() : storedIndex.get();
    {
        // Follows the folder: an emptied or newly chosen folder has nothing installed.
        std::string version;
        if (!readWholeFile(ctx.stateFolder / "version", version)) version.clear();
        std::lock_guard guard(lock);
        installedVersion = version;
    }

    phase = kPhaseChecking;
    FolderCheck check = compareFolder(gameFolder, release, index);
    bytesToCheck += check.bytesToHash;
    HashHooks hooks;
    hooks.threads = 2;
    hooks.cancel = &cancelRequested;
    hooks.onFile = [this](const std::string& path) { setCurrentItem(path); };
    hooks.progress = {[](void* counter, std::uint64_t n) {
                          static_cast<std::atomic<std::uint64_t>*>(counter)->fetch_add(n);
                      },
                      &bytesChecked};
    if (!hashQueuedFiles(gameFolder, release, check, index, hooks)) {
        writeIndex(ctx.indexFile, index);
        fail(kCancelledText);
        return;
    }

    const std::size_t entriesBefore = index.size();
    if (install) removeFilesThatLeft(gameFolder, release, index);
    // An up-to-date folder leaves the index as it was read: not written again, which would
    // cost a large index its whole text and a flush on every start.
    if (fullCheck || !check.hash.empty() || index.size() != entriesBefore || !fs::exists(ctx.indexFile))
        writeIndex(ctx.indexFile, index);

    std::vector<ManifestFile> toDownload;
    std::uint64_t downloadSize = 0;
    for (std::size_t i : check.download) {
        toDownload.push_back(release.files[i]);
        downloadSize += release.files[i].size;
    }
    bytesToDownload = downloadSize;
    itemsTotal = static_cast<std::int32_t>(toDownload.size());
    std::string installed;
    {
        std::lock_guard guard(lock);
        currentItem.clear();
        installed = installedVersion;
    }

    const bool useParts = !partsInstalled_ && !release.parts.empty() && installed.empty() &&
                          downloadSize > release.totalSize / 2;
    if (useParts) {
        std::set<int> done = readPacksState(ctx.stateFolder, release.packsBase);
        std::uint64_t partBytes = 0;
        int doneCount = 0;
        for (std::size_t n = 1; n <= release.parts.size(); ++n) {
            if (done.count(static_cast<int>(n)))
                ++doneCount;
            else
                partBytes += release.parts[n - 1].size;
        }
        packsMode = 1;
        itemsTotal = static_cast<std::int32_t>(release.parts.size());
        itemsDone = doneCount;
        bytesToDownload = partBytes;
        if (!install) {
            phase = kPhaseDone;
            return;
        }
        if (!recordingUnpacked(ctx, index, [&](const UnpackedFile& recorder) {
                return installParts(gameFolder, ctx.origin, ctx.basePath, pin, release, recorder);
            }))
            return;
        partsInstalled_ = true;
        resetCounters();
        run(gameFolder, cdnUrl, pin, install, false);
        return;
    }

    auto finish = [&] {
        writeFileAtomic(ctx.stateFolder / "version", release.version);
        {
            std::lock_guard guard(lock);
            installedVersion = release.version;
            currentItem.clear();
        }
        // Up to date: no part, range or object download left there will be used again.
        emptyDownloadFolder(ctx.stateFolder);
    };
    if (toDownload.empty()) {
        finish();
        phase = kPhaseDone;
        return;
    }
    if (!install) {
        phase = kPhaseDone;
        return;
    }
    if (auto available = freeBytes(ctx.stateFolder);
        available && *available < downloadSize + downloadSize / 20) {
        fail(lowSpaceText(downloadSize, *available));
        return;
    }
    if (!partsInstalled_) {
        switch (settleLeftoverParts(ctx, downloadSize, installed.empty(), index)) {
        case Leftovers::None:
            break;
        case Leftovers::Recheck:
            // Like after a parts installation: a second pass finds the unpacked files in
            // the index and fetches the rest.
            partsInstalled_ = true;
            resetCounters();
            run(gameFolder, cdnUrl, pin, install, false);
            return;
        case Leftovers::Cancelled:
            return;
        }
    }
    phase = kPhaseWorking;
    std::string error = downloadFiles(ctx, toDownload, index);
    writeIndex(ctx.indexFile, index);
    if (cancelRequested) {
        fail(kCancelledText);
    } else if (!error.empty()) {
        fail(error);
    } else {
        finish();
        bytesToDownload = 0;
        itemsTotal = 0;
        phase = kPhaseDone;
    }
}

}  // namespace zor
