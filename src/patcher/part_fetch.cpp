// One part file over four connections: four ranges into four files, joined at the end.
#include "patcher/part_plan.h"
#include "patcher/patcher_run.h"
#include "platform/file.h"
#include "platform/file_meta.h"
#include "storage/whole_file.h"

#include <memory>

namespace zor {

namespace fs = std::filesystem;

namespace {

constexpr int kRangeAttempts = 5;
constexpr std::size_t kJoinBlock = 4 << 20;

// Appends `from` to `to` in 4 MiB blocks, hashing them on the way.
bool appendFile(const fs::path& from, const fs::path& to, char* buffer, platform::Sha256& hash) {
    platform::File in;
    platform::File out;
    if (!in.open(from, platform::File::Mode::ReadSequential) ||
        !out.open(to, platform::File::Mode::Append))
        return false;
    for (;;) {
        std::int64_t got = in.read(buffer, kJoinBlock);
        if (got < 0) return false;
        if (got == 0) break;
        if (!out.write(buffer, static_cast<std::size_t>(got))) return false;
        hash.update(buffer, static_cast<std::size_t>(got));
    }
    return out.close();
}

// The stored plan when it fits this part, else a new one drawn over what the part file
// holds (range files of an older plan are deleted). Nothing when it cannot be written.
std::optional<PartPlan> planFor(const fs::path& partFile, std::uint64_t size) {
    const fs::path planFile = planFileOf(partFile);
    std::string stored;
    if (readWholeFile(planFile, stored))
        if (std::optional<PartPlan> plan = reusablePlan(stored, size)) return plan;
    const auto meta = platform::fileMeta(partFile);
    std::uint64_t start = meta ? meta->size : 0;
    if (!meta || start > size) {
        platform::deleteFile(partFile);
        start = 0;
    }
    for (int k = 1; k < kPartRanges; ++k) platform::deleteFile(rangeFileOf(partFile, k));
    const PartPlan plan = makePartPlan(start, size);
    if (!writeFileAtomic(planFile, formatPartPlan(plan))) return std::nullopt;
    return plan;
}

// Appends the range files to the part file (range 0) and deletes them, hashing what it
// copies. Empty or the error.
std::string joinRanges(const fs::path& partFile, const PartPlan& plan, platform::Sha256& hash) {
    // The part file must exist even when every range was empty (a part of size 0).
    if (platform::File touch; !touch.open(partFile, platform::File::Mode::Append) || !touch.close())
        return "ошибка записи на диск";
    auto buffer = std::make_unique_for_overwrite<char[]>(kJoinBlock);
    for (int k = 1; k < kPartRanges; ++k) {
        if (plan[k] < plan[k + 1] &&
            !appendFile(rangeFileOf(partFile, k), partFile, buffer.get(), hash))
            return "ошибка записи на диск";
        platform::deleteFile(rangeFileOf(partFile, k));
    }
    return std::string();
}

}  // namespace

PartConnections::PartConnections(std::string_view origin, std::string_view pin,
                                 const HttpTimeouts& timeouts) {
    for (int k = 0; k < kPartRanges; ++k)
        connections_.push_back(std::make_unique<Http>(origin, pin, timeouts));
}

std::string Patcher::fetchRange(Http& http, const std::string& path, const fs::path& file,
                                const PartPlan& plan, int k) {
    const std::uint64_t length = plan[k + 1] - plan[k];
    // Range 0 lives in the part file, which may already hold the bytes before o0 (a plan
    // drawn over a leftover part file).
    const std::uint64_t before = k == 0 ? plan[0] : 0;
    std::string error;
    retry(retryRule(kRangeAttempts, options.rangeRetryMs), [&](int) {
        const auto meta = platform::fileMeta(file);
        std::uint64_t onDisk = meta ? meta->size : 0;
        if (onDisk > rangeFileLimit(plan, k)) {
            platform::deleteFile(file);
            onDisk = 0;
        }
        const std::uint64_t have = onDisk > before ? onDisk - before : 0;
        bytesDownloaded += onDisk;
        std::atomic<std::uint64_t> tally{onDisk};
        if (have == length) {
            error.clear();
            return Try::Done;
        }
        error = http.download(
            path, file, plan[k] + have,
            [&](const std::uint64_t& delta) {
                bytesDownloaded += delta;
                tally += delta;
            },
            cancelRequested, plan[k + 1]);
        if (error.empty()) return Try::Done;
        bytesDownloaded -= tally;
        return Try::AfterPause;
    });
    return error;
}

std::string Patcher::fetchPart(PartConnections& connections, const std::string& path,
                               const fs::path& partFile, std::uint64_t size, std::string* digest) {
    const std::optional<PartPlan> plan = planFor(partFile, size);
    if (!plan) return "не удалось записать файл загрузки";
    const PartPlan offsets = *plan;

    std::mutex errorLock;
    std::string firstError;
    // The whole part's digest: range 0 is hashed by its own thread once complete (while the
    // others may still download), the rest as the join copies it.
    platform::Sha256 hash;
    bool hashed = true;
    {
        std::vector<std::thread> threads;
        for (int k = 0; k < kPartRanges; ++k)
            threads.emplace_back([&, k] {
                const std::string error =
                    fetchRange(connections.forRange(k), path, rangeFileOf(partFile, k), offsets, k);
                if (error.empty()) {
                    if (k == 0 && digest) hashed = hashFilePrefix(partFile, offsets[1], hash);
                    return;
                }
                std::lock_guard guard(errorLock);
                if (firstError.empty()) firstError = error;
            });
        for (std::thread& t : threads) t.join();
    }
    if (!firstError.empty()) return firstError;

    if (std::string error = joinRanges(partFile, offsets, hash); !error.empty()) return error;
    platform::deleteFile(planFileOf(partFile));
    if (digest) *digest = hashed ? hexDigest(hash) : std::string();
    return std::string();
}

}  // namespace zor
