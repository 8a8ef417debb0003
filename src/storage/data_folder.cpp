/*
 * Finds the launcher's per-user data folder, asking the platform to create it on every call, and
 * the folder of the running executable; ensureFolder refuses an empty path before asking the
 * platform to create one.
 */
#include "storage/data_folder.h"

#include "storage/text.h"

#include "platform/file_meta.h"
#include "platform/system.h"

namespace zor {

namespace fs = std::filesystem;

fs::path dataFolder() {
    fs::path root = platform::userDataRoot();
    if (root.empty()) return {};
    fs::path folder = root / "Zorvane" / "KL Launcher";
    platform::createFolders(folder, true);
    return folder;
}

fs::path moduleFolder() { return utf8ToPath(folderOfPath(pathToUtf8(platform::executablePath()))); }

bool ensureFolder(const fs::path& path) {
    if (path.empty()) return false;
    return platform::createFolders(path);
}

}  // namespace zor
