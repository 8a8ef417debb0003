// The launcher's own update: once per start a worker thread asks the content server for a
// newer launcher, downloads it beside the running executable, checks its digest and swaps
// the two files by renaming. The user interface only reads the fields and, on Ready,
// calls relaunchUpdated() and closes.
#pragma once

#include "net/http.h"
#include "net/retry.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zor {

// "1.1.6"; defined in launcher_version.cpp, a library of its own, so that a test build of
// the launcher can link another version.
extern const char* const LAUNCHER_VERSION;

enum class SelfUpdateState : std::int32_t {
    Checking = 0,     // not finished yet
    NoUpdate = 1,     // nothing newer published (or no description at all)
    Downloading = 2,  // version, total and downloaded are valid
    Ready = 3,        // the new executable is in place; restart
    Failed = 4,       // error says why; the current executable keeps running
};

// Pauses between attempts and the connection's timeouts; tests shorten them.
struct SelfUpdateOptions {
    std::chrono::milliseconds descriptionPause{1000};
    std::chrono::milliseconds downloadPause{1500};
    HttpTimeouts timeouts{};
};

std::filesystem::path modulePath();

class SelfUpdate {
public:
    // `exe` is the executable to replace: the running launcher's own path in the product,
    // a copy in a temporary folder in tests. Its folder receives the beside-files.
    explicit SelfUpdate(std::filesystem::path exe = modulePath(), SelfUpdateOptions options = {});
    ~SelfUpdate();  // cancels and waits for a running worker
    SelfUpdate(const SelfUpdate&) = delete;
    SelfUpdate& operator=(const SelfUpdate&) = delete;

    // Starts the worker once; later calls do nothing.
    void start(std::string cdn, std::string pin);
    // Waits for a started worker to end.
    void wait();

    // Copies taken under the lock, for another thread.
    std::string version() const;  // as announced by the description, newer or not
    std::string error() const;    // Russian, set before state becomes Failed

    std::atomic<std::uint64_t> downloaded{0};  // this attempt's bytes so far
    std::atomic<std::uint64_t> total{0};       // announced size, 0 when unknown
    std::atomic<SelfUpdateState> state{SelfUpdateState::Checking};
    // Set when the launcher closes: the worker stops within about a second, a download in
    // progress ends and its file beside the launcher is removed; nothing is swapped.
    std::atomic<bool> cancelRequested{false};
    // The public key descriptions must be signed with (base64 or PEM), set before start.
    // Empty: the description is taken without a signature.
    std::string releaseKey;

private:
    void run(const std::string& cdn, const std::string& pin);
    // A fixed pause between tries; every try and pause ends on cancelRequested.
    RetryRule retryRule(std::chrono::milliseconds pause) const;
    void fail(std::string text);

    std::filesystem::path exe_;
    SelfUpdateOptions options_;
    std::thread worker_;
    mutable std::mutex mutex_;
    std::string version_;
    std::string error_;
};

// True if version text a is newer than b: the first four dot-separated numbers compared
// in order (missing ones count as 0, each read like strtol).
bool isNewerVersion(std::string_view a, std::string_view b);

// Start-up clean-up of a previous update's files in `folder`: the old executable (retried
// for up to about 5 seconds while it cannot be deleted) and an unfinished download.
void removeUpdateLeftovers(const std::filesystem::path& folder);
void removeUpdateLeftovers();

// Starts `exe` (the new launcher after a swap) with "--updated" in its own folder.
// False if it could not be started.
bool relaunchUpdated(const std::filesystem::path& exe);
bool relaunchUpdated();

}  // namespace zor
