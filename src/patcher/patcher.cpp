/*
 * Drives one check-and-install run on a worker thread. Each pass fetches and parses the signed
 * manifest while the stored index is read in parallel, hashes what the folder check queues, and
 * removes files that left the release. It then installs either from packed parts or file by file.
 * A pass that unpacked parts ends with CheckAgain, and run() repeats the pass so the rest comes
 * file by file. Progress lives in atomic counters and phase, while texts, the manifest and removed
 * files sit behind lock_ so the interface thread can read them through the const accessors.
 */
#include "patcher/patcher.h"

#include "patcher/folder_check.h"
#include "patcher/index_writer.h"
#include "patcher/part_leftovers.h"
#include "patcher/patcher_run.h"
#include "net/release_signature.h"
#include "platform/file_meta.h"
#include "platform/system.h"
#include "pack/extract.h"
#include "storage/data_folder.h"
#include "storage/whole_file.h"
#include "storage/size_text.h"

#include <chrono>
#include <future>
#include <set>
#include <unordered_set>

namespace zor {

namespace fs = std::filesystem;

Patcher::~Patcher() {
    // Cancels first so a running pass stops at its next check; the thread is then joined, since
    // destroying a joinable std::thread terminates the program.
    cancelRequested = true;
    wait();
}

void Patcher::wait() {
    if (worker_.joinable()) worker_.join();
}

void Patcher::start(fs::path gameFolder, std::string cdnUrl, std::string pin, bool install,
                    bool fullCheck) {
    // A start during an active run is ignored; a finished run's thread is joined first, because
    // assigning to a joinable std::thread terminates.
    if (runActive(phase.load())) return;
    wait();
    cancelRequested = false;
    resetCounters();
    partsInstalled_ = false;
    {
        std::lock_guard guard(lock_);
        errorText_.clear();
        currentItem_.clear();
    }
    phase = RunPhase::Manifest;
    worker_ = std::thread([this, gameFolder = std::move(gameFolder), cdnUrl = std::move(cdnUrl),
                           pin = std::move(pin), install,
                           fullCheck] { run(gameFolder, cdnUrl, pin, install, fullCheck); });
}

void Patcher::resetCounters() {
    bytesChecked = 0;
    bytesToCheck = 0;
    bytesDownloaded = 0;
    bytesToDownload = 0;
    downloadIsUpperBound = false;
    itemsTotal = 0;
    itemsDone = 0;
    packsMode = 0;
}

Patcher::Texts Patcher::texts() const {
    std::lock_guard guard(lock_);
    return Texts{errorText_, currentItem_, installedVersion_, manifest_.version,
                 manifest_.totalSize};
}

std::vector<std::string> Patcher::removedFiles() const {
    std::lock_guard guard(lock_);
    return removedFiles_;
}

Manifest Patcher::manifestCopy() const {
    std::lock_guard guard(lock_);
    return manifest_;
}

void Patcher::fail(const std::string& text) {
    {
        std::lock_guard guard(lock_);
        errorText_ = text;
        currentItem_.clear();
    }
    // The text is stored before phase turns Failed, so a reader that sees Failed and then calls
    // texts() finds the message.
    phase = RunPhase::Failed;
}

void Patcher::setCurrentItem(const std::string& text) {
    std::lock_guard guard(lock_);
    currentItem_ = text;
}

RetryRule Patcher::retryRule(int attempts, std::uint32_t pauseMs) const {
    RetryRule rule;
    rule.attempts = attempts;
    rule.pause = std::chrono::milliseconds(pauseMs);
    rule.pauseGrows = true;
    // Every rule carries cancelRequested; the caller picks only the attempt count and the first
    // pause.
    rule.cancel = &cancelRequested;
    return rule;
}

std::optional<std::uint64_t> Patcher::freeBytes(const fs::path& path) const {
    // options.freeSpace, when set, replaces the platform query; an empty result means unknown, and
    // every caller then skips its space check.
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
            // Unpacking runs on its own thread, so index changes and the writer's snapshot share
            // recorderLock.
            std::lock_guard guard(recorderLock);
            index[path] = IndexEntry{size, writeTime, sha256};
            // A write is requested at every 300th recorded file: 300, 600 and so on.
            if (++recorded % 300 == 0) writer.due();
        });
    }
    writeIndex(run.indexFile, index);
    return result;
}

bool Patcher::fetchManifest(const BaseUrl& base, const std::string& pin, std::string& body) {
    Http http(base.origin, pin, options.http);
    SignedDocument manifest = fetchSigned(http, base.basePath + "/manifest.json", releaseKey,
                                          retryRule(3, options.manifestRetryMs));
    const HttpReply& reply = manifest.reply;
    std::string problem;
    // Order matters: a cancel wins over any reply, and a transport failure (status 0) wins over an
    // HTTP status. Only a 200 reply is judged by its signature, where an empty refusal means
    // success.
    if (cancelRequested)
        problem = transport::kCancelledText;
    else if (reply.status == 0)
        problem = reply.error.empty() ? std::string("манифест недоступен") : reply.error;
    else if (reply.status != 200)
        problem = "манифест недоступен (HTTP " + std::to_string(reply.status) + ")";
    else
        problem = manifest.refusal;
    if (!problem.empty()) {
        fail(problem);
        return false;
    }
    body = std::move(manifest.reply.body);
    return true;
}

const Manifest* Patcher::fetchRelease(const BaseUrl& base, const std::string& pin) {
    std::string body;
    if (!fetchManifest(base, pin, body)) return nullptr;
    ManifestResult parsed = parseManifest(body);
    // The raw text is released right after parsing, so it is not held beside the parsed release
    // for the rest of the pass.
    body = std::string();
    if (!parsed.error.empty()) {
        fail(parsed.error);
        return nullptr;
    }
    std::lock_guard guard(lock_);
    manifest_ = std::move(parsed.manifest);
    // Read without the lock from here on: only the run thread ever changes it, and not
    // until the next pass.
    return &manifest_;
}

void Patcher::readInstalledVersion(const fs::path& stateFolder) {
    // Follows the folder: an emptied or newly chosen folder has nothing installed.
    std::string version;
    // A failed read counts as nothing installed, whatever it left in the string.
    if (!readWholeFile(stateFolder / "version", version)) version.clear();
    std::lock_guard guard(lock_);
    installedVersion_ = version;
}

bool Patcher::checkFolder(const Run& run, InstallIndex& index, FolderCheck& check) {
    phase = RunPhase::Checking;
    check = compareFolder(run.gameFolder, *run.release, index);
    bytesToCheck += check.bytesToHash;
    HashHooks hooks;
    hooks.threads = 2;
    hooks.cancel = &cancelRequested;
    hooks.onFile = [this](const std::string& path) { setCurrentItem(path); };
    // Progress comes as a plain function plus a context pointer; here the context is bytesChecked.
    hooks.progress = {[](void* counter, std::uint64_t n) {
                          static_cast<std::atomic<std::uint64_t>*>(counter)->fetch_add(n);
                      },
                      &bytesChecked};
    if (hashQueuedFiles(run.gameFolder, *run.release, check, index, hooks)) return true;
    // On cancel the hashes gathered so far are saved before the run fails.
    writeIndex(run.indexFile, index);
    fail(transport::kCancelledText);
    return false;
}

std::vector<std::string> Patcher::pathsThatLeft(const Manifest& release,
                                                const InstallIndex& index) {
    std::unordered_set<std::string> paths;
    for (const ManifestFile& f : release.files) paths.insert(f.path);
    std::vector<std::string> left;
    for (const auto& [path, entry] : index)
        if (!paths.count(path) && isSafePartPath(path)) left.push_back(path);
    return left;
}

void Patcher::removeFilesThatLeft(const fs::path& gameFolder, const Manifest& release,
                                  InstallIndex& index, bool onlyInTheWay) {
    std::unordered_set<std::string> paths;
    std::unordered_set<std::string> folders;
    for (const ManifestFile& f : release.files) {
        paths.insert(f.path);
        if (onlyInTheWay)
            for (std::size_t slash = f.path.find('/'); slash != std::string::npos;
                 slash = f.path.find('/', slash + 1))
                folders.insert(f.path.substr(0, slash));
    }
    for (auto it = index.begin(); it != index.end();) {
        // In onlyInTheWay mode only an entry whose path equals a folder of the release is a
        // target: with "data/a.pak" in the release, an indexed file "data" is removed and
        // "old.pak" is kept.
        if (paths.count(it->first) || (onlyInTheWay && !folders.count(it->first))) {
            ++it;
            continue;
        }
        // A damaged or foreign index must never make us delete outside the game folder:
        // such an entry was never ours and just leaves the index.
        if (isSafePartPath(it->first)) {
            int code = platform::deleteFile(gameFilePath(gameFolder, it->first));
            std::lock_guard guard(lock_);
            removedFiles_.push_back(
                code == 0 ? it->first : it->first + " (не удалён: " + std::to_string(code) + ")");
        }
        // The entry leaves the index even when the delete failed; removedFiles_ then carries the
        // error code.
        it = index.erase(it);
    }
}

void Patcher::run(fs::path gameFolder, std::string cdnUrl, std::string pin, bool install,
                  bool fullCheck) {
    const BaseUrl base = splitBaseUrl(cdnUrl);
    // After parts were unpacked the folder is checked again, manifest and all, through the
    // index they filled in; the rest then comes file by file.
    while (runPass(gameFolder, base, pin, install, fullCheck) == PassEnd::CheckAgain) {
        // partsInstalled_ keeps later passes from choosing parts again, and fullCheck is dropped
        // so the next pass starts from the index the parts filled in.
        partsInstalled_ = true;
        resetCounters();
        fullCheck = false;
    }
}

Patcher::PassEnd Patcher::runPass(const fs::path& gameFolder, const BaseUrl& base,
                                  const std::string& pin, bool install, bool fullCheck) {
    // The index is read while the manifest downloads and parses: for a large game each takes
    // a good part of the start-up check.
    std::future<InstallIndex> storedIndex;
    if (!fullCheck)
        storedIndex =
            std::async(std::launch::async,
                       [file = indexPathOf(stateFolderOf(gameFolder))] { return readIndex(file); });
    const Manifest* release = fetchRelease(base, pin);
    // An early return still waits for the index read, since the destructor of a std::async future
    // blocks until its task ends.
    if (!release) return PassEnd::Over;

    Run run{base.origin, base.basePath, pin, gameFolder, stateFolderOf(gameFolder),
            {},          release,       {}};
    run.indexFile = indexPathOf(run.stateFolder);
    ensureFolder(run.stateFolder / "dl");
    // With fullCheck nothing was read, and the check starts from an empty index.
    InstallIndex index = fullCheck ? InstallIndex() : storedIndex.get();
    readInstalledVersion(run.stateFolder);

    FolderCheck check;
    if (!checkFolder(run, index, check)) return PassEnd::Over;

    std::vector<ManifestFile> files;
    std::uint64_t bytes = 0;
    for (std::size_t i : check.download) {
        files.push_back(release->files[i]);
        bytes += release->files[i].size;
    }
    bytesToDownload = bytes;
    itemsTotal = static_cast<std::int32_t>(files.size());
    bool firstInstall = false;
    {
        std::lock_guard guard(lock_);
        currentItem_.clear();
        firstInstall = installedVersion_.empty();
    }
    // Parts are used only on a first installation that still lacks more than half of the release:
    // with totalSize 10 GB, 6 GB to fetch chooses parts and 4 GB chooses files.
    const bool viaParts = !partsInstalled_ && !release->parts.empty() && firstInstall &&
                          bytes > release->totalSize / 2;

    // Files that left the release go now, unless an update by files follows: their chunks
    // may be in the new files, so they stay until the new files are in place.
    const std::size_t entriesBefore = index.size();
    if (install && (viaParts || files.empty())) removeFilesThatLeft(gameFolder, *release, index);
    // One that stands where the new release has a folder cannot wait.
    else if (install)
        removeFilesThatLeft(gameFolder, *release, index, true);
    // run.leaving lists indexed files the release no longer has that the removal above left in
    // place.
    run.leaving = pathsThatLeft(*release, index);
    // An up-to-date folder leaves the index as it was read: not written again, which would
    // cost a large index its whole text and a flush on every start.
    if (fullCheck || !check.hash.empty() || index.size() != entriesBefore ||
        !fs::exists(run.indexFile))
        writeIndex(run.indexFile, index);

    if (viaParts) return installFromParts(run, index, install);
    return installFiles(run, index, files, bytes, install, firstInstall);
}

Patcher::PassEnd Patcher::installFromParts(const Run& run, InstallIndex& index, bool install) {
    const Manifest& release = *run.release;
    const std::set<int> done = readPacksState(run.stateFolder, release.packsBase);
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
    // Without install the pass only reports the part count and the bytes still to fetch.
    if (!install) {
        phase = RunPhase::Done;
        return PassEnd::Over;
    }
    const bool installed = recordingUnpacked(
        run, index, [&](const UnpackedFile& recorder) { return installParts(run, recorder); });
    // Success ends with CheckAgain; every failure or cancel inside installParts has already called
    // fail().
    return installed ? PassEnd::CheckAgain : PassEnd::Over;
}

Patcher::PassEnd Patcher::installFiles(const Run& run, InstallIndex& index,
                                       const std::vector<ManifestFile>& files, std::uint64_t bytes,
                                       bool install, bool firstInstall) {
    if (files.empty()) {
        markUpToDate(run);
        phase = RunPhase::Done;
        return PassEnd::Over;
    }
    if (!install) {
        // What the update will really fetch: the chunk tables and the old files say it for
        // the big files.
        Http http(run.origin, run.pin, options.http);
        ChunkUpdate chunks(chunkSetup(run));
        planChunks(run, http, files, chunks, false);
        if (cancelRequested) {
            fail(transport::kCancelledText);
            return PassEnd::Over;
        }
        phase = RunPhase::Done;
        return PassEnd::Over;
    }
    // A twentieth is kept in reserve: 2,000 MB to fetch needs 2,100 MB free, though the message
    // names only the 2,000.
    if (auto available = freeBytes(run.stateFolder); available && *available < bytes + bytes / 20) {
        fail(lowSpaceText(bytes, *available));
        return PassEnd::Over;
    }
    if (!partsInstalled_) {
        // This runs only before any parts were installed in this run; settleLeftoverParts may
        // finish leftover parts of an interrupted first installation.
        switch (settleLeftoverParts(run, bytes, firstInstall, index)) {
        case Leftovers::None: break;
        case Leftovers::Recheck:
            // Like after a parts installation: the next pass finds the unpacked files in
            // the index and fetches the rest.
            return PassEnd::CheckAgain;
        case Leftovers::Cancelled: return PassEnd::Over;
        }
    }
    phase = RunPhase::Downloading;
    std::string error = downloadFiles(run, files, index);
    // Removal happens only after a complete, uncancelled download; otherwise the old files stay in
    // the index for the next run.
    if (error.empty() && !cancelRequested) removeFilesThatLeft(run.gameFolder, *run.release, index);
    // The index is saved in every outcome, keeping whatever files did arrive.
    writeIndex(run.indexFile, index);
    if (cancelRequested) {
        fail(transport::kCancelledText);
    } else if (!error.empty()) {
        fail(error);
    } else {
        markUpToDate(run);
        bytesToDownload = 0;
        downloadIsUpperBound = false;
        itemsTotal = 0;
        phase = RunPhase::Done;
    }
    return PassEnd::Over;
}

void Patcher::markUpToDate(const Run& run) {
    writeFileAtomic(run.stateFolder / "version", run.release->version);
    {
        std::lock_guard guard(lock_);
        // The cached version follows the file, so texts() reports the new version at once.
        installedVersion_ = run.release->version;
        currentItem_.clear();
    }
    // Up to date: no part, range or object download left there will be used again.
    emptyDownloadFolder(run.stateFolder);
}

}  // namespace zor
