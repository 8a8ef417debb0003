// Watches the temporary folders for the game's crash logs and uploads each one once.
// One worker thread for the life of the launcher: every cycle it scans, then offers the
// oldest waiting report to the upload function. Delivered or refused reports are recorded
// in "crash-sent.txt" so they are never sent again, also after a restart.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zor {

struct CrashReporterSettings {
    // Where the logs appear; empty: the system's folders (crashLogFolders()).
    std::vector<std::filesystem::path> tempFolders;
    std::filesystem::path dataFolder;          // holds "crash-sent.txt"; empty: dataFolder()
    std::chrono::milliseconds cycle{2000};     // pause after each scan and upload attempt
    std::chrono::milliseconds backoff{60000};  // after a transient upload failure
    std::function<std::uint64_t()> nowMs;      // steady milliseconds; empty: the steady clock
};

// A report is known by its key, "<folder name>|<last-write time>|<size>", the time in 100-ns
// units since 1601 and both numbers in decimal: a log rewritten later is a new report, and a
// log met in two of the folders is one report.

// Logs bigger than this are never read into a report.
inline constexpr std::uint64_t kMaxCrashLogSize = 4194304;

class CrashReporter {
public:
    // Takes a UTF-8 report, returns the HTTP status (0: no usable answer).
    using Upload = std::function<int(const std::string& report)>;

    CrashReporter() = default;
    explicit CrashReporter(CrashReporterSettings settings);
    ~CrashReporter();  // stops the worker within about 100 ms
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    // prepare() and then the worker thread running loop(). Call once.
    void start(Upload upload, const std::filesystem::path& gameDir);
    // Takes the upload function, works out the game's executable and loads "crash-sent.txt".
    void prepare(Upload upload, const std::filesystem::path& gameDir);

    // One pass over the temporary folders; queues logs that are stable and the game's.
    void scan();
    // scan(), then at most one upload attempt unless a back-off is in force.
    void runCycle();
    // The worker body: runCycle() every cycle until the reporter is destroyed.
    void loop();
    // Records a finished report and rewrites "crash-sent.txt".
    void markSent(const std::string& key);

    // Copies for the curious (tests, diagnostics).
    std::vector<std::pair<std::string, std::string>> pendingReports() const;
    bool isSent(const std::string& key) const;

private:
    std::uint64_t now() const;
    std::filesystem::path sentFile() const;  // empty without a data folder
    void scanLogFolder(const std::filesystem::directory_entry& folder,
                       std::set<std::string>& stampsThisScan);

    CrashReporterSettings settings;
    Upload upload;
    std::vector<std::string> gameExes;  // the game's spellings, lower-cased ASCII; none: no game
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::uint64_t retryAt = 0;  // worker only

    mutable std::mutex mutex;
    std::condition_variable wake;                             // ends the worker's sleep at shutdown
    std::deque<std::pair<std::string, std::string>> pending;  // (key, report), oldest first
    std::set<std::string> queuedKeys;
    std::set<std::string> sentKeys;
    std::map<std::string, std::uint64_t> seenSizes;  // stamp key -> size at the last scan
};

}  // namespace zor
