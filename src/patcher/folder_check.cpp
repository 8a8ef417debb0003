#include "patcher/folder_check.h"

#include <thread>

namespace zor {

namespace {

FolderCheck compareRange(const std::filesystem::path& gameFolder, const Manifest& manifest,
                         const InstallIndex& index, std::size_t from, std::size_t to) {
    FolderCheck check;
    for (std::size_t i = from; i < to; ++i) {
        const ManifestFile& f = manifest.files[i];
        std::uint64_t size = 0;
        std::uint64_t writeTime = 0;
        if (!fileStat(gameFilePath(gameFolder, f.path), size, writeTime)) {
            check.download.push_back(i);
            continue;
        }
        if (f.presenceOnly) continue;
        if (size != f.size) {
            check.download.push_back(i);
            continue;
        }
        auto entry = index.find(f.path);
        if (entry == index.end() || entry->second.size != size ||
            entry->second.writeTime != writeTime) {
            check.hash.push_back(i);
            check.bytesToHash += f.size;
        } else if (entry->second.sha256 != f.sha256) {
            check.download.push_back(i);
        }
    }
    return check;
}

}  // namespace

FolderCheck compareFolder(const std::filesystem::path& gameFolder, const Manifest& manifest,
                          const InstallIndex& index) {
    // A large game is mostly file lookups: two halves at once, joined in manifest order.
    const std::size_t count = manifest.files.size();
    if (count < 4096) return compareRange(gameFolder, manifest, index, 0, count);
    FolderCheck second;
    std::thread helper([&] { second = compareRange(gameFolder, manifest, index, count / 2, count); });
    FolderCheck check = compareRange(gameFolder, manifest, index, 0, count / 2);
    helper.join();
    check.download.insert(check.download.end(), second.download.begin(), second.download.end());
    check.hash.insert(check.hash.end(), second.hash.begin(), second.hash.end());
    check.bytesToHash += second.bytesToHash;
    return check;
}

bool hashQueuedFiles(const std::filesystem::path& gameFolder, const Manifest& manifest,
                     FolderCheck& check, InstallIndex& index, const HashHooks& hooks) {
    for (std::size_t i : check.hash) {
        if (hooks.cancel && hooks.cancel->load()) return false;
        const ManifestFile& f = manifest.files[i];
        if (hooks.onFile) hooks.onFile(f.path);
        std::filesystem::path target = gameFilePath(gameFolder, f.path);
        std::uint64_t size = 0;
        std::uint64_t writeTime = 0;
        fileStat(target, size, writeTime);
        std::string digest;
        if (!sha256OfFile(target, digest, hooks.progress)) {
            check.download.push_back(i);
            continue;
        }
        index[f.path] = IndexEntry{size, writeTime, digest};
        if (digest != f.sha256) check.download.push_back(i);
    }
    return true;
}

}  // namespace zor
