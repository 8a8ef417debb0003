// A first installation from packed parts: part n + 1 downloads while part n unpacks, and
// every unpacked part is recorded in packs.json so an interruption costs one part at most.
#include "pack/extract.h"
#include "patcher/part_leftovers.h"
#include "patcher/patcher_run.h"
#include "platform/file_meta.h"
#include "storage/files.h"

#include <algorithm>
#include <set>

namespace zor {

namespace fs = std::filesystem;

std::string Patcher::fetchCheckedPart(std::array<std::unique_ptr<Http>, 4>& connections,
                                      const std::string& basePath, const Manifest& release, int n,
                                      const fs::path& partFile, int attempts) {
    const ManifestPart& part = release.parts[n - 1];
    std::string error;
    for (int attempt = 0; attempt < attempts;) {
        if (cancelRequested) break;
        const std::uint64_t before = bytesDownloaded;
        std::string digest;
        error = fetchPart(connections, basePath + "/" + part.file, partFile, part.size, &digest);
        if (!error.empty()) break;
        if (digest == part.sha256) {
            if (!cancelRequested) ++partsFetched;
            break;
        }
        platform::deleteFile(partFile);
        bytesDownloaded = before;
        error = "часть " + std::to_string(n) + " повреждена при загрузке";
        ++attempt;
    }
    return error;
}

std::string Patcher::unpackPart(const fs::path& gameFolder, const Manifest& release, int n,
                                const fs::path& partFile, const UnpackedFile& onFile,
                                std::set<int>& unpacked) {
    setCurrentItem("распаковка части " + std::to_string(n) + " из " + std::to_string(release.parts.size()));
    std::atomic<std::uint64_t> written{0};
    std::string error = extractPart(
        partFile,
        [&](const std::string& path) {
            return isSafePartPath(path) ? gameFilePath(gameFolder, path) : fs::path();
        },
        [&](const PackedFile& file, const fs::path& target) {
            const auto meta = platform::fileMeta(target).value_or(platform::FileMeta{});
            onFile(file.path, meta.size, meta.writeTime, file.sha256);
        },
        cancelRequested, written);
    setCurrentItem({});
    if (!error.empty()) return error;
    platform::deleteFile(partFile);
    unpacked.insert(n);
    writePacksState(stateFolderOf(gameFolder), release.packsBase, unpacked);
    itemsDone = static_cast<std::int32_t>(unpacked.size());
    return std::string();
}

bool Patcher::installParts(const fs::path& gameFolder, const std::string& origin,
                           const std::string& basePath, const std::string& pin,
                           const Manifest& release, const UnpackedFile& onFile) {
    const fs::path stateFolder = stateFolderOf(gameFolder);
    const int count = static_cast<int>(release.parts.size());
    std::set<int> unpacked;
    for (int n : readPacksState(stateFolder, release.packsBase))
        if (n >= 1 && n <= count) unpacked.insert(n);
    std::vector<int> todo;
    std::uint64_t rawSum = 0;
    std::uint64_t largest = 0;
    for (int n = 1; n <= count; ++n) {
        if (unpacked.count(n)) continue;
        todo.push_back(n);
        rawSum += release.parts[n - 1].rawSize;
        largest = std::max(largest, release.parts[n - 1].size);
    }
    // One part unpacking while the next downloads: two part files on disk at once.
    const std::uint64_t need = rawSum + largest * std::min<std::uint64_t>(todo.size(), 2);
    if (auto available = freeBytes(stateFolder); available && *available < need) {
        fail(lowSpaceText(need, *available));
        return false;
    }
    phase = kPhaseWorking;
    partsFetched = static_cast<std::int32_t>(unpacked.size());

    std::array<std::unique_ptr<Http>, 4> connections;
    for (auto& c : connections) c = std::make_unique<Http>(origin, pin, options.http);

    std::string downloadError;
    std::string unpackError;
    std::thread unpacker;
    for (int n : todo) {
        const fs::path partFile = partFileOf(stateFolder, n);
        downloadError = fetchCheckedPart(connections, basePath, release, n, partFile, 2);
        if (unpacker.joinable()) unpacker.join();
        if (cancelRequested || !downloadError.empty() || !unpackError.empty()) break;
        unpacker = std::thread([&, n, partFile] {
            std::string error = unpackPart(gameFolder, release, n, partFile, onFile, unpacked);
            if (!error.empty()) unpackError = error;
        });
    }
    if (unpacker.joinable()) unpacker.join();
    setCurrentItem({});

    if (cancelRequested) {
        fail(kCancelledText);
        return false;
    }
    if (!downloadError.empty() || !unpackError.empty()) {
        fail(!downloadError.empty() ? downloadError : unpackError);
        return false;
    }
    return true;
}

}  // namespace zor
