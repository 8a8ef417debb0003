// The patcher keeps the game folder equal to the release on the content server: one run
// fetches the manifest, checks the folder and, when asked to install, brings in what is
// missing (packed parts for a first installation, else file by file). The UI starts runs,
// sets cancelRequested and reads the atomic fields; texts come as copies made under the lock.
#pragma once

#include "net/http.h"
#include "net/retry.h"
#include "patcher/chunk_update.h"
#include "patcher/install_state.h"
#include "patcher/manifest.h"
#include "patcher/part_plan.h"
#include "patcher/run_phase.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zor {

struct FolderCheck;
class IndexWriter;

// Waits and limits. The product keeps the defaults; tests shorten them.
struct PatcherOptions {
    std::uint32_t manifestRetryMs = 1500;  // × attempt number after each failed manifest fetch
    std::uint32_t fileRetryMs = 1000;      // × attempt number after each failed file transfer
    std::uint32_t rangeRetryMs = 1500;     // × attempt number after each failed part range
    // Least time between two index snapshots while files download or unpack: each rewrites
    // the whole index, so every 50 files alone would write a large game's index thousands
    // of times.
    std::uint32_t indexSpacingMs = 1000;
    HttpTimeouts http;
    // Bytes free for the user on the volume of a path; the platform's answer when empty.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> freeSpace;
};

// The connections one part file is fetched over, one per range of its plan. Made once for
// a whole installation, so every part reuses them.
class PartConnections {
public:
    PartConnections(std::string_view origin, std::string_view pin, const HttpTimeouts& timeouts);
    // The connection of range k of the plan.
    Http& forRange(int k) { return *connections_.at(static_cast<std::size_t>(k)); }

private:
    std::vector<std::unique_ptr<Http>> connections_;
};

class Patcher {
public:
    Patcher() = default;
    // Cancels a running run and waits for its thread.
    ~Patcher();
    Patcher(const Patcher&) = delete;
    Patcher& operator=(const Patcher&) = delete;

    // Starts a run on the background thread unless one is active.
    // install: bring the folder up to date; fullCheck: hash every file, ignoring the index.
    void start(std::filesystem::path gameFolder, std::string cdnUrl, std::string pin, bool install,
               bool fullCheck);
    // Waits for the thread of the current or last run (self-test and tests).
    void wait();

    // Downloads one part file, each range of its plan over its own connection, into
    // `partFile` (resumable through a plan file beside it). Empty on success, else the
    // Russian error. `digest`, when given, receives the hex digest of the joined file (empty
    // if it could not be read).
    std::string fetchPart(PartConnections& connections, const std::string& path,
                          const std::filesystem::path& partFile, std::uint64_t size,
                          std::string* digest = nullptr);

    // What the screens show every frame. The manifest's version and size come without the
    // manifest itself, which is large for a large game.
    struct Texts {
        std::string errorText;
        std::string currentItem;  // file being hashed or downloaded, or "распаковка части n из m"
        std::string installedVersion;
        std::string manifestVersion;
        std::uint64_t manifestTotalSize = 0;
    };
    // Copies taken under the lock.
    Texts texts() const;
    // One line per file a run removed because it left the release.
    std::vector<std::string> removedFiles() const;
    // The last fetched manifest.
    Manifest manifestCopy() const;

    std::atomic<std::uint64_t> bytesChecked{0};
    std::atomic<std::uint64_t> bytesToCheck{0};
    std::atomic<std::uint64_t> bytesDownloaded{0};  // includes bytes already there when resuming
    std::atomic<std::uint64_t> bytesToDownload{0};
    // bytesToDownload counts some files at their raw size: their compressed objects, what
    // really travels, are known only once they arrive.
    std::atomic<bool> downloadIsUpperBound{false};
    std::atomic<std::int32_t> itemsTotal{0};  // files, or parts in parts mode
    std::atomic<std::int32_t> itemsDone{0};
    std::atomic<std::int32_t> packsMode{0};  // 1 while the counts are about parts
    std::atomic<std::int32_t> partsFetched{0};
    std::atomic<RunPhase> phase{RunPhase::Idle};
    std::atomic<bool> cancelRequested{false};

    PatcherOptions options;  // set before start
    // The public key manifests must be signed with (base64 or PEM), set before start. Empty:
    // the manifest is taken without a signature.
    std::string releaseKey;

private:
    struct Run;
    struct FileQueue;

    // How a pass over the folder ended: the run is over (done, failed or cancelled), or the
    // folder changed under the check (parts were unpacked) and is checked again.
    enum class PassEnd { Over, CheckAgain };
    enum class Leftovers { None, Recheck, Cancelled };
    // Told of every unpacked file, for the install index.
    using UnpackedFile = std::function<void(const std::string& path, std::uint64_t size,
                                            std::uint64_t writeTime, const std::string& sha256)>;

    void run(std::filesystem::path gameFolder, std::string cdnUrl, std::string pin, bool install,
             bool fullCheck);
    // Manifest, check, then parts or files.
    PassEnd runPass(const std::filesystem::path& gameFolder, const BaseUrl& base,
                    const std::string& pin, bool install, bool fullCheck);
    // Fetches and parses the manifest and keeps it; nullptr after the failure step.
    const Manifest* fetchRelease(const BaseUrl& base, const std::string& pin);
    // The manifest body with three attempts and, with a release key, its signature checked
    // before anything reads the body; false after the failure step.
    bool fetchManifest(const BaseUrl& base, const std::string& pin, std::string& body);
    // installedVersion from the state folder's version file (empty when it cannot be read).
    void readInstalledVersion(const std::filesystem::path& stateFolder);
    // Compares and hashes the folder; false after the failure step when cancelled.
    bool checkFolder(const Run& run, InstallIndex& index, FolderCheck& check);
    // The first installation from packed parts (or, without install, what it would fetch).
    PassEnd installFromParts(const Run& run, InstallIndex& index, bool install);
    // The listed files one by one (or, without install, what would be fetched).
    PassEnd installFiles(const Run& run, InstallIndex& index,
                         const std::vector<ManifestFile>& files, std::uint64_t bytes, bool install,
                         bool firstInstall);
    // The folder holds the release: its version is written down and dl emptied.
    void markUpToDate(const Run& run);

    bool installParts(const Run& run, const UnpackedFile& onFile);
    // Fetches part n (1-based) into `partFile` and checks its digest, up to `attempts` times
    // (a wrong digest deletes the file). Empty when the part file is verified, else the error.
    std::string fetchCheckedPart(PartConnections& connections, const Run& run, int n,
                                 const std::filesystem::path& partFile, int attempts);
    // Range k of a part into `file`, with retries. Empty or the error.
    std::string fetchRange(Http& http, const std::string& path, const std::filesystem::path& file,
                           const PartPlan& plan, int k);
    // Unpacks verified part n; on success deletes the part file and adds n to `unpacked` and
    // to packs.json. Empty or the error.
    std::string unpackPart(const std::filesystem::path& gameFolder, const Manifest& release, int n,
                           const std::filesystem::path& partFile, const UnpackedFile& onFile,
                           std::set<int>& unpacked);
    // Runs `work` with a recorder that puts unpacked files in the index (a snapshot every
    // 300 files), then writes the index; what `work` returned.
    bool recordingUnpacked(const Run& run, InstallIndex& index,
                           const std::function<bool(const UnpackedFile&)>& work);
    // Before the file workers of an install: parts an interrupted first installation left
    // partly downloaded are finished and unpacked where that costs fewer bytes than their
    // files (`filesBytes` being all files still to download); every other part download is
    // deleted, as nothing will use it. Recheck when parts were tried: the folder changed.
    Leftovers settleLeftoverParts(const Run& run, std::uint64_t filesBytes, bool firstInstall,
                                  InstallIndex& index);

    // Fetches the listed files over four connections and places them: the big ones rebuilt
    // from chunks first, then the rest by four workers. The first error or empty.
    std::string downloadFiles(const Run& run, const std::vector<ManifestFile>& list,
                              InstallIndex& index);
    // One worker: takes files from the queue until it is empty, stopped or failed.
    void fileWorker(Http& http, const Run& run, FileQueue& queue, IndexWriter& writer);
    std::string objectPath(const Run& run, const ManifestFile& f) const;
    ChunkUpdate::Setup chunkSetup(const Run& run);
    // The files chunks may be taken from: the old versions of the listed files and the
    // files that leave the release.
    static std::vector<std::filesystem::path> oldFilesOf(const Run& run,
                                                         const std::vector<ManifestFile>& list);
    // False when the server has no compressed objects for the listed files; `travelled`
    // gets the bytes the question cost.
    bool compressedObjectsServed(Http& http, const Run& run, const std::vector<ManifestFile>& list,
                                 std::uint64_t& travelled);
    // Reads the chunk tables and the old files, and sets bytesToDownload to what will travel
    // (the tables read now counted when `countTables`, i.e. in the run that fetches); false
    // when the server has no compressed objects.
    bool planChunks(const Run& run, Http& http, const std::vector<ManifestFile>& list,
                    ChunkUpdate& chunks, bool countTables);
    // A file through its compressed object: Done (the download file verified), Missing (the
    // server has none), Refused (it arrived wrong; the raw object is next), Failed (error set).
    enum class Compressed { Done, Missing, Refused, Failed };
    Compressed fetchCompressed(Http& http, const Run& run, const ManifestFile& f,
                               const std::filesystem::path& part, std::string& error);
    // Fetches one file into its download file, with retries; empty when it is there and verified.
    std::string fetchFile(Http& http, const Run& run, const ManifestFile& file,
                          const std::filesystem::path& part);
    // Moves a verified download file over the game file and records it; empty or the error.
    std::string placeFile(const Run& run, const ManifestFile& file,
                          const std::filesystem::path& part, FileQueue& queue, IndexWriter& writer);

    // The index's paths that are not in the release (only those safe to delete).
    static std::vector<std::string> pathsThatLeft(const Manifest& release,
                                                  const InstallIndex& index);
    // Deletes the files the index knows that left the release, listing each in removedFiles.
    // With onlyInTheWay, just those whose path is a folder of a release file.
    void removeFilesThatLeft(const std::filesystem::path& gameFolder, const Manifest& release,
                             InstallIndex& index, bool onlyInTheWay = false);
    // The patcher's way of trying again: `pauseMs` × the attempt number after each failed
    // try (after the last one too), all of it ended by cancelRequested.
    RetryRule retryRule(int attempts, std::uint32_t pauseMs) const;
    void resetCounters();
    void fail(const std::string& text);
    void setCurrentItem(const std::string& text);
    std::optional<std::uint64_t> freeBytes(const std::filesystem::path& path) const;

    mutable std::mutex lock_;  // guards the texts and the manifest below
    std::string errorText_;
    std::string currentItem_;
    std::string installedVersion_;
    std::vector<std::string> removedFiles_;
    Manifest manifest_;  // last fetched

    // Run thread only: parts were installed or finished in this start, so the next pass
    // works file by file.
    bool partsInstalled_ = false;
    std::thread worker_;
};

}  // namespace zor
