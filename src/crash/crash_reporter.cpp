#include "crash/crash_reporter.h"

#include "crash/crash_log.h"
#include "crash/crash_places.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_meta.h"
#include "platform/system.h"
#include "storage/config.h"
#include "storage/data_folder.h"
#include "storage/text.h"
#include "storage/whole_file.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

namespace zor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogName = "detaillog.log";
constexpr std::string_view kFolderPrefix = "ct_temp_";  // compared case-folded
constexpr std::string_view kSentFile = "crash-sent.txt";

// Reads at most `limit` bytes; false if the file cannot be read or holds more than that.
bool readAtMost(const fs::path& path, std::uint64_t limit, std::string& out) {
    platform::File file;
    if (!file.open(path, platform::File::Mode::ReadSequential)) return false;
    std::string data;
    char buffer[65536];
    for (;;) {
        std::int64_t got = file.read(buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
        if (data.size() > limit) return false;
    }
    out = std::move(data);
    return true;
}

// True if the log's "Main Module Path" line names the game's executable in one of its
// spellings (lower-cased).
bool namesGame(std::string_view text, const std::vector<std::string>& gameExes) {
    if (gameExes.empty()) return false;
    std::size_t at = text.find("Main Module Path");
    if (at == std::string_view::npos) return false;
    std::size_t end = text.find('\n', at);
    std::string line =
        asciiLower(end == std::string_view::npos ? text.substr(at) : text.substr(at, end - at));
    return std::any_of(gameExes.begin(), gameExes.end(),
                       [&](const std::string& exe) { return line.find(exe) != std::string::npos; });
}

// The "CT_TEMP_*" entries of a temporary folder in name order, as the Windows
// file system lists them, so logs found by one scan are queued in a stable order.
std::vector<fs::directory_entry> logFolders(const fs::path& temp) {
    std::vector<fs::directory_entry> found;
    std::error_code ec;
    fs::directory_iterator it(temp, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (asciiLower(pathToUtf8(it->path().filename())).starts_with(kFolderPrefix))
            found.push_back(*it);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    return found;
}

bool isTransient(int status) {
    return status <= 0 || status == 401 || status == 429 || status >= 500;
}

}  // namespace

CrashReporter::CrashReporter(CrashReporterSettings s) : settings(std::move(s)) {}

CrashReporter::~CrashReporter() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (worker.joinable()) worker.join();
}

std::uint64_t CrashReporter::now() const {
    return settings.nowMs ? settings.nowMs()
                          : static_cast<std::uint64_t>(platform::steadySeconds() * 1000);
}

fs::path CrashReporter::sentFile() const {
    if (settings.dataFolder.empty()) return {};
    return settings.dataFolder / kSentFile;
}

void CrashReporter::prepare(Upload uploadFn, const fs::path& gameDir) {
    upload = std::move(uploadFn);
    gameExes.clear();
    if (!gameDir.empty()) {
        for (const std::string& name : crashLogExeNames(gameDir / kDefaultGameExe))
            gameExes.push_back(asciiLower(name));
    }
    if (settings.dataFolder.empty()) settings.dataFolder = dataFolder();

    std::string content;
    fs::path file = sentFile();
    if (file.empty() || !readWholeFile(file, content)) return;
    std::lock_guard lock(mutex);
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        if (end > pos) sentKeys.insert(content.substr(pos, end - pos));
        pos = end + 1;
    }
}

void CrashReporter::start(Upload uploadFn, const fs::path& gameDir) {
    if (worker.joinable()) return;
    prepare(std::move(uploadFn), gameDir);
    worker = std::thread([this] { loop(); });
}

void CrashReporter::scan() {
    const std::vector<fs::path> folders =
        settings.tempFolders.empty() ? crashLogFolders() : settings.tempFolders;
    // Folders that are one, or a log copied into two of them, show a log twice in one pass;
    // only its first sighting counts, so it still takes two passes to become stable.
    std::set<std::string> stampsThisScan;
    for (const fs::path& temp : folders) {
        if (temp.empty()) continue;
        for (const fs::directory_entry& entry : logFolders(temp))
            scanLogFolder(entry, stampsThisScan);
    }
}

void CrashReporter::scanLogFolder(const fs::directory_entry& entry,
                                  std::set<std::string>& stampsThisScan) {
    std::string name = pathToUtf8(entry.path().filename());
    // A key is one line of "crash-sent.txt", so a name with a line feed cannot be recorded.
    if (name.find('\n') != std::string::npos) return;
    // The temporary folder may be shared with other users: links are not followed.
    std::error_code statError;
    if (!fs::is_directory(entry.symlink_status(statError))) return;
    fs::path log = entry.path() / kLogName;
    if (!fs::is_regular_file(fs::symlink_status(log, statError))) return;
    std::optional<platform::FileMeta> meta = platform::fileMeta(log);
    if (!meta) return;  // no log yet
    const std::uint64_t size = meta->size;

    std::string stampKey = name + "|" + std::to_string(meta->writeTime);
    std::string fullKey = stampKey + "|" + std::to_string(size);

    std::lock_guard lock(mutex);
    if (sentKeys.contains(fullKey) || queuedKeys.contains(fullKey)) return;
    if (!stampsThisScan.insert(stampKey).second) return;
    auto seen = seenSizes.find(stampKey);
    bool stable = seen != seenSizes.end() && seen->second == size && size != 0;
    seenSizes[stampKey] = size;
    if (!stable || size > kMaxCrashLogSize) return;

    std::string bytes;
    if (!readAtMost(log, kMaxCrashLogSize, bytes)) return;  // tried again next scan
    std::string text = logToUtf8(bytes);
    if (!namesGame(text, gameExes)) {
        sentKeys.insert(fullKey);  // another program's crash: never read again
        return;
    }
    pending.emplace_back(fullKey, sanitizeCrashLog(text));
    queuedKeys.insert(fullKey);
}

void CrashReporter::runCycle() {
    scan();
    std::string key;
    std::string report;
    {
        std::lock_guard lock(mutex);
        if (pending.empty() || now() < retryAt) return;
        key = pending.front().first;
        report = pending.front().second;
    }
    if (!upload || isTransient(upload(report))) {
        // Not signed in, no answer, busy or failing server: the whole queue waits.
        retryAt = now() + static_cast<std::uint64_t>(settings.backoff.count());
        return;
    }
    markSent(key);  // delivered, or refused for good
}

void CrashReporter::loop() {
    while (!stopping) {
        runCycle();
        std::unique_lock lock(mutex);
        wake.wait_for(lock, settings.cycle, [this] { return stopping.load(); });
    }
}

void CrashReporter::markSent(const std::string& key) {
    std::lock_guard lock(mutex);
    std::erase_if(pending, [&](const auto& entry) { return entry.first == key; });
    queuedKeys.erase(key);
    sentKeys.insert(key);
    fs::path file = sentFile();
    if (file.empty()) return;
    std::string content;
    for (const std::string& sent : sentKeys) {
        content += sent;
        content += '\n';
    }
    // On failure the keys stay in memory and go out with the next write.
    writeFileAtomic(file, content);
}

std::vector<std::pair<std::string, std::string>> CrashReporter::pendingReports() const {
    std::lock_guard lock(mutex);
    return {pending.begin(), pending.end()};
}

bool CrashReporter::isSent(const std::string& key) const {
    std::lock_guard lock(mutex);
    return sentKeys.contains(key);
}

}  // namespace zor
