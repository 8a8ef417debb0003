// The patcher keeps the game folder equal to the release on the content server: one run
// fetches the manifest, checks the folder and, when asked to install, brings in what is
// missing (packed parts for a first installation, else file by file). The UI starts runs,
// sets cancelRequested and reads the atomic fields; texts are copied under `lock`.
#pragma once

#include "net/http.h"
#include "patcher/install_state.h"
#include "patcher/manifest.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zor {

// Values of Patcher::phase.
inline constexpr int kPhaseIdle = 0;
inline constexpr int kPhaseManifest = 1;
inline constexpr int kPhaseChecking = 2;
inline constexpr int kPhaseWorking = 3;  // downloading or installing
inline constexpr int kPhaseDone = 4;
inline constexpr int kPhaseFailed = 5;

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

class Patcher {
public:
    Patcher() = default;
    // Cancels a running run and waits for its thread.
    ~Patcher();
    Patcher(const Patcher&) = delete;
    Patcher& operator=(const Patcher&) = delete;

    // Starts a run on the background thread unless one is active (phase 1, 2 or 3).
    // install: bring the folder up to date; fullCheck: hash every file, ignoring the index.
    void start(std::filesystem::path gameFolder, std::string cdnUrl, std::string pin, bool install,
               bool fullCheck);
    // Waits for the thread of the current or last run (self-test and tests).
    void wait();

    // Downloads one part file over four connections into `partFile` (resumable through a
    // plan file beside it). Empty on success, else the Russian error. `digest`, when given,
    // receives the hex digest of the joined file (empty if it could not be read).
    std::string fetchPart(std::array<std::unique_ptr<Http>, 4>& connections, const std::string& path,
                          const std::filesystem::path& partFile, std::uint64_t size,
                          std::string* digest = nullptr);

    struct Texts {
        std::string errorText;
        std::string currentItem;
        std::string installedVersion;
        std::vector<std::string> removedFiles;
    };
    // Copies of the texts, taken under the lock.
    Texts texts() const;
    Manifest manifestCopy() const;

    std::atomic<std::uint64_t> bytesChecked{0};
    std::atomic<std::uint64_t> bytesToCheck{0};
    std::atomic<std::uint64_t> bytesDownloaded{0};  // includes bytes already there when resuming
    std::atomic<std::uint64_t> bytesToDownload{0};
    std::atomic<std::int32_t> itemsTotal{0};  // files, or parts in parts mode
    std::atomic<std::int32_t> itemsDone{0};
    std::atomic<std::int32_t> packsMode{0};  // 1 while the counts are about parts
    std::atomic<std::int32_t> partsFetched{0};
    std::atomic<std::int32_t> phase{kPhaseIdle};
    std::atomic<bool> cancelRequested{false};

    mutable std::mutex lock;  // guards the texts and the manifest below
    std::string errorText;
    std::string currentItem;  // file being hashed or downloaded, or "распаковка части n из m"
    std::string installedVersion;
    std::vector<std::string> removedFiles;
    Manifest manifest;  // last fetched

    PatcherOptions options;  // set before start

private:
    struct Run;

    void run(std::filesystem::path gameFolder, std::string cdnUrl, std::string pin, bool install,
             bool fullCheck);
    // Told of every unpacked file, for the install index.
    using UnpackedFile = std::function<void(const std::string& path, std::uint64_t size,
                                            std::uint64_t writeTime, const std::string& sha256)>;
    enum class Leftovers { None, Recheck, Cancelled };

    bool installParts(const std::filesystem::path& gameFolder, const std::string& origin,
                      const std::string& basePath, const std::string& pin, const Manifest& release,
                      const UnpackedFile& onFile);
    // Fetches part n (1-based) into `partFile` and checks its digest, up to `attempts` times
    // (a wrong digest deletes the file). Empty when the part file is verified, else the error.
    std::string fetchCheckedPart(std::array<std::unique_ptr<Http>, 4>& connections,
                                 const std::string& basePath, const Manifest& release, int n,
                                 const std::filesystem::path& partFile, int attempts);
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
    // Fetches the listed files with four workers and places them; the first error or empty.
    std::string downloadFiles(const Run& run, const std::vector<ManifestFile>& list,
                              InstallIndex& index);

    // The manifest body with three attempts; false after the failure step.
    bool fetchManifest(const BaseUrl& base, const std::string& pin, std::string& body);
    // Deletes the files the index knows that left the release, listing each in removedFiles.
    void removeFilesThatLeft(const std::filesystem::path& gameFolder, const Manifest& release,
                             InstallIndex& index);
    void resetCounters();
    void fail(const std::string& text);
    void setCurrentItem(const std::string& text);
    // Sleeps unless cancelled first; false when cancelled.
    bool pause(std::uint64_t ms);
    std::optional<std::uint64_t> freeBytes(const std::filesystem::path& path) const;

    // Run thread only: parts were installed or finished in this start, so the next pass
    // works file by file.
    bool partsInstalled_ = false;
    std::thread worker_;
};

}  // namespace zor
